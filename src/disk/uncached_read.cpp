#include "disk/disk.h"
#include "platform/host_drive.h"

namespace velk {

int abs_disk_read_uncached(RunContext& ctx, uint8_t drive, uint32_t first_sector, uint16_t count,
                           uint8_t* buffer) {
    // The DOS 3 packet carries a 16-bit sector number: refuse rather than cut,
    // as the ordinary read does.
    if (dos_major_version(ctx) < 4 && first_sector > 0xFFFFu) return -1;
    return ctx.host.drive.read_uncached(drive, first_sector, count, buffer) == 0 ? 0 : -1;
}

}  // namespace velk
