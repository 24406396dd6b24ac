#pragma once
// Image care after a run: clearing the free clusters once the new FAT is on
// the drive (--zero-free).
#include <cstdint>

#include "run_context.h"

namespace velk {

// --zero-free: every cluster 2..Max_Clu that fat_img marks free (0) is
// cleared on the drive, one request per run of free clusters; used, bad and
// reserved clusters and everything before the data area are never touched.
// The drive is flushed before (the FAT that frees them comes first) and
// after. Returns 0 when every free cluster was cleared, -1 when any was not.
struct ZeroFreeCount {
    uint32_t cleared = 0;  // free clusters now reading as zeros
    uint32_t failed = 0;   // free clusters the drive refused to clear
};
int zero_free_clusters(RunContext& ctx, uint8_t drive, ZeroFreeCount& count);

// --zero-free, right after the final write-back: clears what the new FAT
// marks free, or nothing when that FAT or a directory did not reach the
// drive. Sets ctx.zero_free_failed when a free cluster stayed uncleared.
void clear_free_space(RunContext& ctx);

}  // namespace velk
