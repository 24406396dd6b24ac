// Moving one cluster's content through the current transfer buffer, with
// up to five attempts under -v and a warning for every problem.
#include <algorithm>
#include <cstring>

#include "disk/disk.h"
#include "platform/format.h"
#include "relocate/relocate.h"

namespace velk {

namespace {

constexpr int MAX_ATTEMPTS = 5;

uint8_t* current_buffer(RunContext& ctx) { return ctx.xfer.cluster_buf[ctx.xfer.cur_buf].data(); }

}  // namespace

int verify_cluster(RunContext& ctx, uint32_t first_sector) {
    TransferState& x = ctx.xfer;
    if (x.verify_buf.size() < x.cluster_bytes) x.verify_buf.resize(x.cluster_bytes);
    // The read's own result is not looked at: a failed read leaves bytes that
    // will not compare equal, or equal bytes that are as good as a read.
    abs_disk_read_uncached(ctx, static_cast<uint8_t>(ctx.opt.drive_no), first_sector, x.cluster_secs,
                           x.verify_buf.data());
    return std::memcmp(x.verify_buf.data(), current_buffer(ctx), x.cluster_bytes) == 0 ? 0 : -1;
}

int transfer_cluster(RunContext& ctx, uint16_t r, uint16_t w) {
    if (ctx.opt.opt_demo) return 0;
    TransferState& x = ctx.xfer;
    const uint8_t drive = static_cast<uint8_t>(ctx.opt.drive_no);
    int result = 0;

    if (r != 0) {
        const uint32_t sector = cluster_sector(ctx.dpb, r);
        for (int attempts = 0;;) {
            if (abs_disk_io(ctx, OP_READ, drive, sector, x.cluster_secs, current_buffer(ctx)) != 0) {
                ctx.host.console.err(strfmt("Warning : Can't read  Cluster no. %u\n", unsigned{r}));
                ctx.host.console.err(
                    strfmt("Missing data , cluster no. %u\n", unsigned{ctx.tbl.dest_tbl[r]}));
                std::fill_n(current_buffer(ctx), x.cluster_bytes, uint8_t{0xE5});
            }
            if (++attempts == MAX_ATTEMPTS) {
                ctx.host.console.err(
                    strfmt("Warning : Retry over in reading Cluster no. %u\n", unsigned{r}));
                ctx.host.console.err(
                    strfmt("Broken data , cluster no. %u\n", unsigned{ctx.tbl.dest_tbl[r]}));
                break;
            }
            if (!ctx.opt.opt_verify) break;
            if (verify_cluster(ctx, sector) == 0) break;
        }
    }

    if (w != 0) {
        const uint32_t sector = cluster_sector(ctx.dpb, w);
        for (int attempts = 0;;) {
            const int wrote = abs_disk_io(ctx, OP_WRITE, drive, sector, x.cluster_secs, current_buffer(ctx));
            // The cluster may have held directory sectors the shadow knows.
            forget_sectors(ctx, sector, x.cluster_secs);
            if (wrote != 0) {
                ctx.host.console.err(strfmt("Warning : Can't write Cluster no.%u\n", unsigned{w}));
                result = -1;  // stays -1 even if a later attempt succeeds
            }
            if (++attempts == MAX_ATTEMPTS) {
                ctx.host.console.err(
                    strfmt("Warning : Retry over in writing Cluster no. %u\n", unsigned{w}));
                result = -1;
                break;
            }
            if (!ctx.opt.opt_verify) break;
            if (verify_cluster(ctx, sector) == 0) break;
        }
    }
    return result;
}

}  // namespace velk
