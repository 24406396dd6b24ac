#include "host_linux/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velk {

void return_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace velk
