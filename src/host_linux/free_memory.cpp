#include "host_linux/free_memory.h"

#include <cstdlib>  // names the C library (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velk {

void return_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void map_large_blocks_apart() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
#endif
}

}  // namespace velk
