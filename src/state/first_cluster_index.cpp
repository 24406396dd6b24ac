#include "state/first_cluster_index.h"

#include <algorithm>

namespace velk {

void FirstClusterIndex::ensure(const std::vector<ClusterNo>& first_tbl, uint32_t count, ClusterNo highest) {
    if (built_ && count_ == count) return;
    // A table shorter than the count (only a hand-built one) names nothing
    // beyond its end.
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(first_tbl.size()));
    head_.assign(static_cast<size_t>(std::max<ClusterNo>(highest, 0xFFFF)) + 1, END);
    next_.assign(n, END);
    // Backwards, so every list comes out in entry order.
    for (uint32_t i = n; i-- > 0;) {
        if (first_tbl[i] >= head_.size()) continue;
        next_[i] = head_[first_tbl[i]];
        head_[first_tbl[i]] = i;
    }
    count_ = count;
    built_ = true;
}

}  // namespace velk
