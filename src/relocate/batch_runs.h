#pragma once
// The merged requests of a batch: runs of neighbouring clusters, the reads
// of a region phase, and the uncached read-back of what was written.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disk/disk.h"
#include "run_context.h"

namespace velk {

// Consecutive entries of `clusters` that are neighbours on the drive form one
// request, as long as the request's sector count fits its 16 bits.
template <typename Fn>
bool for_each_run(const std::vector<ClusterNo>& clusters, bool merge, uint16_t cluster_secs, Fn&& fn) {
    const size_t most = std::max<size_t>(1, 0xFFFFu / cluster_secs);
    for (size_t k = 0; k < clusters.size();) {
        size_t n = 1;
        while (merge && k + n < clusters.size() && n < most &&
               uint64_t{clusters[k + n]} == uint64_t{clusters[k]} + n)
            ++n;
        if (!fn(k, n)) return false;
        k += n;
    }
    return true;
}

// Reads the clusters of `clusters` (ascending, each once) into `buf`, one
// slot of cluster_bytes each in their order. Neighbours are one request, and
// so are clusters at most 8 KB apart: a card reads 8 KB in less time than a
// new request's latency, a disk in far less, and the page cache copies it in
// less than a call takes. Such a gap is read into a buffer of its own and
// left there; a 32 KB cluster is never a gap worth reading. True when every
// request succeeded.
inline bool read_clusters(RunContext& ctx, const std::vector<ClusterNo>& clusters, uint32_t cluster_bytes,
                          uint8_t* buf) {
    constexpr uint32_t GAP_BYTES = 8u << 10;
    constexpr uint32_t SPAN_BYTES = 1u << 20;  // at most this much of a span is read through the gap buffer
    const uint16_t secs = ctx.xfer.cluster_secs;
    const uint32_t gap = GAP_BYTES / cluster_bytes;
    const uint32_t most = std::max<uint32_t>(1, std::min<uint32_t>(0xFFFFu / secs, SPAN_BYTES / cluster_bytes));
    const uint8_t drive = static_cast<uint8_t>(ctx.opt.drive_no);
    std::vector<uint8_t> span_buf;
    for (size_t a = 0; a < clusters.size();) {
        size_t b = a + 1;
        bool gapped = false;
        while (b < clusters.size() && uint32_t{clusters[b]} > clusters[b - 1] &&
               uint32_t{clusters[b]} - clusters[b - 1] <= gap + 1) {
            const bool joins_gap = uint32_t{clusters[b]} != uint32_t{clusters[b - 1]} + 1;
            // A run of neighbours has no length limit but the request's; a
            // span with gaps goes through span_buf and stays within `most`.
            if ((gapped || joins_gap) ? uint32_t{clusters[b]} - clusters[a] >= most
                                      : b - a >= 0xFFFFu / secs)
                break;
            gapped = gapped || joins_gap;
            ++b;
        }
        const uint32_t span = uint32_t{clusters[b - 1]} - clusters[a] + 1;
        const uint32_t sector = cluster_sector(ctx.dpb, clusters[a]);
        uint8_t* into = buf + a * static_cast<size_t>(cluster_bytes);
        if (!gapped) {
            if (abs_disk_io(ctx, OP_READ, drive, sector, static_cast<uint16_t>(span * secs), into) != 0) return false;
        } else {
            span_buf.resize(static_cast<size_t>(span) * cluster_bytes);
            if (abs_disk_io(ctx, OP_READ, drive, sector, static_cast<uint16_t>(span * secs), span_buf.data()) != 0)
                return false;
            for (size_t k = a; k < b; ++k)
                std::memcpy(buf + k * static_cast<size_t>(cluster_bytes),
                            span_buf.data() + static_cast<size_t>(clusters[k] - clusters[a]) * cluster_bytes,
                            cluster_bytes);
        }
        a = b;
    }
    return true;
}

// Read back past the host's cache in large requests: neighbouring clusters
// are one read. A gap between clusters is never read: on a card or a disk a
// new request costs less than the bytes of any gap worth spanning (a card
// reads 12 KB in the time of one request's latency). True when every
// cluster matches.
template <typename Expected>
bool verify_spans(RunContext& ctx, const std::vector<ClusterNo>& clusters, uint32_t cluster_bytes,
                  std::vector<uint8_t>& buf, Expected&& expected) {
    const uint16_t secs = ctx.xfer.cluster_secs;
    const uint32_t most = std::max<uint32_t>(1, std::min<uint32_t>(0xFFFFu / secs, (8u << 20) / cluster_bytes));
    const uint8_t drive = static_cast<uint8_t>(ctx.opt.drive_no);
    for (size_t a = 0; a < clusters.size();) {
        size_t b = a + 1;
        while (b < clusters.size() && uint32_t{clusters[b]} - clusters[a] < most &&
               uint32_t{clusters[b]} == uint32_t{clusters[b - 1]} + 1)
            ++b;
        const uint32_t span = uint32_t{clusters[b - 1]} - clusters[a] + 1;
        if (buf.size() < static_cast<size_t>(span) * cluster_bytes) buf.resize(static_cast<size_t>(span) * cluster_bytes);
        // A failed read leaves bytes that will not compare equal.
        abs_disk_read_uncached(ctx, drive, cluster_sector(ctx.dpb, clusters[a]), static_cast<uint16_t>(span * secs),
                               buf.data());
        for (size_t k = a; k < b; ++k)
            if (std::memcmp(buf.data() + static_cast<size_t>(clusters[k] - clusters[a]) * cluster_bytes,
                            expected(k), cluster_bytes) != 0)
                return false;
        a = b;
    }
    return true;
}

}  // namespace velk
