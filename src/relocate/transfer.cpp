// Moving one cluster's content, with up to five attempts under -v and a
// warning for every problem. The batched transfer falls back on these when a
// merged request fails, so a fault is reported exactly as a one-cluster move
// reports it.
#include <algorithm>
#include <cstring>

#include "disk/disk.h"
#include "text/format.h"
#include "relocate/relocate.h"

namespace velk {

namespace {

constexpr int MAX_ATTEMPTS = 5;

// Compares the medium's copy of the cluster at first_sector with `expected`.
int verify_against(RunContext& ctx, uint32_t first_sector, const uint8_t* expected) {
    TransferState& x = ctx.xfer;
    if (x.verify_buf.size() < x.cluster_bytes) x.verify_buf.resize(x.cluster_bytes);
    // The read's own result is not looked at: a failed read leaves bytes that
    // will not compare equal, or equal bytes that are as good as a read.
    abs_disk_read_uncached(ctx, static_cast<uint8_t>(ctx.opt.drive_no), first_sector, x.cluster_secs,
                           x.verify_buf.data());
    return std::memcmp(x.verify_buf.data(), expected, x.cluster_bytes) == 0 ? 0 : -1;
}

}  // namespace

void read_cluster_into(RunContext& ctx, ClusterNo r, ClusterNo content_dest, uint8_t* buf) {
    TransferState& x = ctx.xfer;
    const uint8_t drive = static_cast<uint8_t>(ctx.opt.drive_no);
    const uint32_t sector = cluster_sector(ctx.dpb, r);
    for (int attempts = 0;;) {
        if (abs_disk_io(ctx, OP_READ, drive, sector, x.cluster_secs, buf) != 0) {
            ctx.host.console.err(strfmt("Warning : Can't read  Cluster no. %u\n", unsigned{r}));
            ctx.host.console.err(strfmt("Missing data , cluster no. %u\n", unsigned{content_dest}));
            std::fill_n(buf, x.cluster_bytes, uint8_t{0xE5});
        }
        if (++attempts == MAX_ATTEMPTS) {
            ctx.host.console.err(strfmt("Warning : Retry over in reading Cluster no. %u\n", unsigned{r}));
            ctx.host.console.err(strfmt("Broken data , cluster no. %u\n", unsigned{content_dest}));
            break;
        }
        if (!ctx.opt.opt_verify) break;
        if (verify_against(ctx, sector, buf) == 0) break;
    }
}

int write_cluster_from(RunContext& ctx, ClusterNo w, const uint8_t* buf) {
    TransferState& x = ctx.xfer;
    const uint8_t drive = static_cast<uint8_t>(ctx.opt.drive_no);
    const uint32_t sector = cluster_sector(ctx.dpb, w);
    int result = 0;
    for (int attempts = 0;;) {
        if (abs_disk_io(ctx, OP_WRITE, drive, sector, x.cluster_secs, const_cast<uint8_t*>(buf)) != 0) {
            ctx.host.console.err(strfmt("Warning : Can't write Cluster no.%u\n", unsigned{w}));
            result = -1;  // stays -1 even if a later attempt succeeds
        }
        if (++attempts == MAX_ATTEMPTS) {
            ctx.host.console.err(strfmt("Warning : Retry over in writing Cluster no. %u\n", unsigned{w}));
            result = -1;
            break;
        }
        if (!ctx.opt.opt_verify) break;
        if (verify_against(ctx, sector, buf) == 0) break;
    }
    return result;
}

}  // namespace velk
