#pragma once
// A value for each cluster number that a batch touches, `none` for every
// other: a dense table on a volume of 16-bit cluster numbers, as cheap as it
// is small, and a hash map beyond, where a dense table would cost its
// element for every cluster of the volume (4 bytes each on a FAT32 card of
// millions) for the few thousand a batch holds, and clearing it would cost
// a pass over all of them at every batch.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/cluster_numbers.h"

namespace velk {

template <typename V, V none>
class PerCluster {
public:
    // Every cluster from 0 to `highest` + 1 holds `none`.
    void reset(ClusterNo highest) {
        dense_ = highest <= kDenseHighest;
        sparse_.clear();
        if (dense_) dense_values_.assign(static_cast<size_t>(highest) + 2, none);
        else dense_values_ = {};
    }
    V get(ClusterNo c) const {
        if (dense_) return dense_values_[c];
        const auto it = sparse_.find(c);
        return it == sparse_.end() ? none : it->second;
    }
    void set(ClusterNo c, V v) {
        if (dense_) dense_values_[c] = v;
        else if (v == none) sparse_.erase(c);
        else sparse_[c] = v;
    }

private:
    static constexpr ClusterNo kDenseHighest = 0xFFFF;
    bool dense_ = true;
    std::vector<V> dense_values_;
    std::unordered_map<ClusterNo, V> sparse_;
};

}  // namespace velk
