// --zero-free at the end of a run: the free clusters of the FAT just written
// are cleared, so the image compresses well or becomes sparse.
#include "disk/disk.h"
#include "host_image/zero_free.h"
#include "text/format.h"

namespace velk {

void clear_free_space(RunContext& ctx) {
    Console& con = ctx.host.console;
    // A FAT or directory that did not reach the drive leaves the drive's own
    // FAT (old, or partly new) naming clusters that the tables here call
    // free; clearing them could destroy data that the drive still refers to.
    // Nothing is cleared then.
    if (ctx.final_write_failed) {
        con.err("Warning : Free space not zeroed: the new FAT & Directories are not all on DISK.\n");
        return;
    }
    ZeroFreeCount count;
    const int result = zero_free_clusters(ctx, static_cast<uint8_t>(ctx.opt.drive_no), count);
    const uint64_t cluster_bytes = static_cast<uint64_t>(ctx.dpb.Sec_Clu + 1u) * ctx.dpb.Sec_Len;
    con.out(strfmt("Zeroed free space. [%u clusters, %lu bytes]\n", count.cleared,
                   static_cast<unsigned long>(count.cleared * cluster_bytes)));
    if (result != 0) {
        // The data is safe (only free clusters were asked for), but what was
        // asked for did not happen in full, so the run must not end as a
        // success.
        con.err(strfmt("Warning : Can't zero %u free clusters.\n", count.failed));
        ctx.zero_free_failed = true;
    }
}

}  // namespace velk
