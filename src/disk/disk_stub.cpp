// Placeholder until this piece is built; replaced, not extended.
#include "disk/disk.h"

namespace velk {

// With 6, a check for a version below 4 does not apply, so sector numbers above 0xFFFF are not
// refused on that ground.
int dos_major_version(RunContext&) { return 6; }
void disk_reset(RunContext&) {}
int abs_disk_io(RunContext&, int, uint8_t, uint32_t, uint16_t, uint8_t*) { return -1; }
int read_drive_params(RunContext&, uint8_t, DriveParams&) { return -1; }
int load_fat(RunContext&, uint8_t) { return -1; }
int store_fat(RunContext&, uint8_t) { return -1; }
int load_all_dirs(RunContext&) { return -1; }
int load_dir(RunContext&, uint16_t) { return -1; }
int read_dir_entries(RunContext&, uint8_t, uint16_t, uint16_t&) { return -1; }
// The result does not depend on the clusters passed; fat_img must hold at least two elements.
uint16_t next_cluster(uint16_t, uint16_t, const std::vector<uint16_t>& fat_img) { return fat_img[1]; }

}  // namespace velk
