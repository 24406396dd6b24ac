// Placeholder until this piece is built; replaced, not extended.
#include "disk/disk.h"

namespace velk {

int write_all_dirs(RunContext&) { return -1; }
int write_dir(RunContext&, uint8_t, uint16_t, uint16_t, uint16_t) { return -1; }

}  // namespace velk
