// Write-backs that send only what changed. A request is left out only when
// each of its sectors was last sent with the same bytes by an identical,
// successful request (the FAT and root go sector by sector, a directory
// cluster as one request), so leaving it out hides no failure the drive
// would report and leaves the drive as the request would have.
#include "disk/disk.h"
#include "disk/merged_writes.h"

namespace velk {

int write_unless_held(RunContext& ctx, uint8_t drive, uint32_t first_sector, uint16_t count,
                      uint8_t* buffer) {
    const uint16_t bytes = ctx.dpb.Sec_Len;
    if (ctx.shadow.holds(first_sector, count, bytes, buffer)) return 0;
    if (ctx.capture) {
        // Held back for the batch's end, which sends it or lets a later move
        // overwrite it; the shadow follows as if it were sent.
        ctx.capture->put(first_sector, count, bytes, buffer);
        ctx.shadow.remember(first_sector, count, bytes, buffer);
        return 0;
    }
    if (ctx.merging) {
        // Sent with the requests around it, which learns it once the drive
        // took it.
        ctx.merging->put(first_sector, count, buffer);
        return 0;
    }
    // The door forgets the span; what it took is learnt again.
    if (abs_disk_io(ctx, OP_WRITE, drive, first_sector, count, buffer) != 0) return -1;
    ctx.shadow.remember(first_sector, count, bytes, buffer);
    return 0;
}

void forget_sectors(RunContext& ctx, uint32_t first_sector, uint32_t count) {
    ctx.shadow.forget(first_sector, count);
}

void invalidate_drive_shadow(RunContext& ctx) {
    ctx.shadow.invalidate();
    ctx.dir_memo.clear();
}

}  // namespace velk
