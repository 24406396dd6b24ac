// Clearing the free clusters after the new FAT is on the drive, so an image
// compresses well or, where holes can be punched, takes less room.
#include "host_image/zero_free.h"

#include <algorithm>

#include "disk/disk.h"

namespace velk {

int zero_free_clusters(RunContext& ctx, uint8_t drive, ZeroFreeCount& count) {
    count = {};
    const DriveParams& d = ctx.dpb;
    const std::vector<ClusterNo>& fat = ctx.tbl.fat_img;
    if (fat.empty()) return 0;
    const uint32_t per_cluster = d.Sec_Clu + 1u;
    // 32-bit walk: Max_Clu may be near 0xFFFF, where a 16-bit counter would
    // never pass it.
    const uint32_t last = std::min<uint32_t>(d.Max_Clu, static_cast<uint32_t>(fat.size() - 1));

    disk_reset(ctx);
    for (uint32_t c = 2; c <= last;) {
        if (fat[c] != 0) {
            ++c;
            continue;
        }
        uint32_t end = c;
        while (end + 1 <= last && fat[end + 1] == 0) ++end;
        const uint32_t run = end - c + 1;
        const uint32_t first = cluster_sector(d, c);
        if (abs_disk_discard(ctx, drive, first, run * per_cluster) == 0) {
            count.cleared += run;
        } else {
            // One refused sector must not keep the rest of the run as it was:
            // cluster by cluster, so only the clusters that hold it stay.
            for (uint32_t k = c; k <= end; ++k) {
                const uint32_t s = cluster_sector(d, k);
                if (abs_disk_discard(ctx, drive, s, per_cluster) == 0)
                    ++count.cleared;
                else
                    ++count.failed;
            }
        }
        c = end + 1;
    }
    disk_reset(ctx);
    return count.failed == 0 ? 0 : -1;
}

}  // namespace velk
