/*
 * Carries out a group's writes directly at their final places and reports failure to the caller.
 * Runs of clusters go out either as merged requests, compared in a pass afterwards when verifying,
 * or one cluster at a time, each compared before the next is written. A false result can therefore
 * leave part of the clusters written. Sector writes also update the shadow.
 */
#include "relocate/in_place_writes.h"

#include <cstring>

#include "disk/disk.h"
#include "relocate/batch_runs.h"
#include "relocate/relocate.h"

namespace velk {

bool InPlaceWrites::write_runs(const std::vector<ClusterNo>& dest, const std::vector<const uint8_t*>& content,
                               bool merge) {
    return merge ? write_merged(dest, content) : write_each_checked(dest, content);
}

// A run whose contents lie back to back is one plain write, any other one
// write of its pieces.
bool InPlaceWrites::write_merged(const std::vector<ClusterNo>& dest, const std::vector<const uint8_t*>& content) {
    const uint8_t drive = static_cast<uint8_t>(ctx_.opt.drive_no);
    const uint16_t secs = ctx_.xfer.cluster_secs;
    const uint32_t cluster_bytes = ctx_.xfer.cluster_bytes;
    const bool written = for_each_run(dest, true, secs, [&](size_t k, size_t n) {
        const uint8_t* from = content[k];
        // Stays set only if each content follows the one before it in memory: with 4096-byte
        // clusters, contents at p and p + 4096 share one plain write, while p and p + 8192 go out
        // as pieces.
        for (size_t i = 1; i < n && from; ++i)
            if (content[k + i] != from + i * cluster_bytes) from = nullptr;
        const uint32_t sector = cluster_sector(ctx_.dpb, dest[k]);
        // for_each_run caps n so that this fits 16 bits: with 8 sectors per cluster, n is at most
        // 8191, giving 65528 sectors.
        const auto count = static_cast<uint16_t>(n * secs);
        const int wrote = from ? abs_disk_io(ctx_, OP_WRITE, drive, sector, count, const_cast<uint8_t*>(from))
                               : abs_disk_write_pieces(ctx_, drive, sector, count, &content[k], n, cluster_bytes);
        return wrote == 0;
    });
    if (!written) return false;
    // Reached only once every run was written; k indexes dest and content alike.
    return !ctx_.opt.opt_verify ||
           verify_spans(ctx_, dest, cluster_bytes, verify_, [&](size_t k) { return content[k]; });
}

// One move at a time reads each cluster back right after writing it.
bool InPlaceWrites::write_each_checked(const std::vector<ClusterNo>& dest,
                                       const std::vector<const uint8_t*>& content) {
    const uint8_t drive = static_cast<uint8_t>(ctx_.opt.drive_no);
    const uint16_t secs = ctx_.xfer.cluster_secs;
    const uint32_t cluster_bytes = ctx_.xfer.cluster_bytes;
    for (size_t k = 0; k < dest.size(); ++k) {
        const uint32_t sector = cluster_sector(ctx_.dpb, dest[k]);
        if (abs_disk_io(ctx_, OP_WRITE, drive, sector, secs, const_cast<uint8_t*>(content[k])) != 0) return false;
        if (!ctx_.opt.opt_verify) continue;
        if (verify_.size() < cluster_bytes) verify_.resize(cluster_bytes);
        abs_disk_read_uncached(ctx_, drive, sector, secs, verify_.data());
        if (std::memcmp(verify_.data(), content[k], cluster_bytes) != 0) return false;
    }
    return true;
}

int InPlaceWrites::write_cluster(ClusterNo c, const uint8_t* content) { return write_cluster_from(ctx_, c, content); }

// The failed cluster's number goes unused, as nothing is recorded here about the substitution.
int InPlaceWrites::write_replacement(ClusterNo, ClusterNo c, const uint8_t* content) {
    return write_cluster_from(ctx_, c, content);
}

int InPlaceWrites::write_sectors(uint32_t first, uint16_t count, const uint8_t* bytes) {
    if (abs_disk_io(ctx_, OP_WRITE, static_cast<uint8_t>(ctx_.opt.drive_no), first, count,
                    const_cast<uint8_t*>(bytes)) != 0)
        return -1;
    // Must follow the successful write, so that the shadow is not given bytes whose write failed.
    ctx_.shadow.remember(first, count, ctx_.dpb.Sec_Len, bytes);
    return 0;
}

void InPlaceWrites::flush() { disk_reset(ctx_); }

}  // namespace velk
