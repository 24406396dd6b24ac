#pragma once
// What the count of a FAT32 tree read of its directory clusters, kept for
// the load that follows it, so that no directory cluster is read twice: per
// cluster, its live slots in on-disk order and how many deleted ones the
// load passes over. A cluster the count kept nothing of is read again.
//
// Bounded by the tree's live entries: only a cluster with a live slot is
// kept, so the slots take no more than the entry store the count sizes, and
// the index half that. Nothing is kept once memory runs short.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cluster_numbers.h"

namespace velk {

class CountedDirs {
public:
    // One cluster's slots: `live` of them from slot(first), in order.
    struct Unit {
        ClusterNo cluster = 0;
        uint32_t first = 0;
        uint16_t live = 0;
        uint16_t deleted = 0;
    };

    // Keeps the live slots of one directory cluster of `bytes` bytes, read
    // by the count. Each cluster once; `bytes` at most 65,536.
    void keep(ClusterNo cluster, const uint8_t* unit, uint32_t bytes);
    // The cluster's unit as the count kept it; null when it was not kept.
    const Unit* find(ClusterNo cluster);
    const uint8_t* slot(uint32_t k) const { return slots_.data() + static_cast<std::size_t>(k) * 32u; }
    bool empty() const { return units_.empty(); }

private:
    std::vector<Unit> units_;
    std::vector<uint8_t> slots_;
    bool sorted_ = true;
    bool short_of_memory_ = false;
};

}  // namespace velk
