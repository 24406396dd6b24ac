#include "disk/counted_dirs.h"

#include <algorithm>
#include <new>

namespace velk {

namespace {

// Room for `n` elements, doubling as push_back would, so that a failure to
// allocate comes before anything is kept.
template <typename T>
void grow(std::vector<T>& v, size_t n) {
    if (n > v.capacity()) v.reserve(std::max(n, 2 * v.capacity()));
}

}  // namespace

void CountedDirs::keep(ClusterNo cluster, const uint8_t* unit, uint32_t bytes) {
    if (short_of_memory_) return;
    Unit u{cluster, static_cast<uint32_t>(slots_.size() / 32u), 0, 0};
    uint32_t live = 0, deleted = 0;
    for (uint32_t at = 0; at + 32 <= bytes; at += 32) {
        if (unit[at] == 0xE5) ++deleted;
        if (unit[at] != 0xE5 && unit[at] != 0x00) ++live;
    }
    if (live == 0 || bytes > 65536) return;
    try {
        grow(slots_, slots_.size() + live * 32u);
        grow(units_, units_.size() + 1);
    } catch (const std::bad_alloc&) {
        // The load reads what is not kept: short of memory, it reads the rest.
        short_of_memory_ = true;
        return;
    }
    for (uint32_t at = 0; at + 32 <= bytes; at += 32)
        if (unit[at] != 0xE5 && unit[at] != 0x00) slots_.insert(slots_.end(), unit + at, unit + at + 32);
    u.live = static_cast<uint16_t>(live);
    u.deleted = static_cast<uint16_t>(deleted);
    if (!units_.empty() && units_.back().cluster > cluster) sorted_ = false;
    units_.push_back(u);
}

const CountedDirs::Unit* CountedDirs::find(ClusterNo cluster) {
    const auto by_cluster = [](const Unit& a, const Unit& b) { return a.cluster < b.cluster; };
    if (!sorted_) {
        std::sort(units_.begin(), units_.end(), by_cluster);
        sorted_ = true;
    }
    const auto it = std::lower_bound(units_.begin(), units_.end(), Unit{cluster, 0, 0, 0}, by_cluster);
    return it != units_.end() && it->cluster == cluster ? &*it : nullptr;
}

}  // namespace velk
