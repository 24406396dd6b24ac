/*
 * Keeps the set as a sorted map in which no two spans overlap or touch. Both add and remove rely
 * on that: just one span starting at or before the first sector can reach into the range, so a
 * single step back finds it. Ends are 64-bit so that from + count cannot wrap.
 */
#include "state/sector_spans.h"

#include <algorithm>
#include <iterator>

namespace velk {

void SectorSpans::add(uint32_t first, uint32_t count) {
    if (count == 0) return;
    uint64_t from = first;
    uint64_t to = from + count;
    // Spans that overlap or touch the new one are taken into it.
    auto it = spans_.upper_bound(first);
    // With 10..20 held, adding 5 sectors from 20 finds end 20 >= 20 and leaves one span, 10..25.
    if (it != spans_.begin() && std::prev(it)->second >= from) --it;
    while (it != spans_.end() && it->first <= to) {
        from = std::min<uint64_t>(from, it->first);
        to = std::max(to, it->second);
        it = spans_.erase(it);
    }
    spans_.emplace(static_cast<uint32_t>(from), to);
}

void SectorSpans::remove(uint32_t first, uint32_t count) {
    if (count == 0 || spans_.empty()) return;
    const uint64_t from = first;
    const uint64_t to = from + count;
    auto it = spans_.upper_bound(first);
    if (it != spans_.begin() && std::prev(it)->second > from) --it;
    while (it != spans_.end() && it->first < to) {
        const uint64_t a = it->first;
        const uint64_t b = it->second;
        it = spans_.erase(it);
        // What lies outside the removed span stays.
        if (a < from) spans_.emplace(static_cast<uint32_t>(a), from);
        // The kept rest starts at to, so the loop ends here.
        if (b > to) it = spans_.emplace(static_cast<uint32_t>(to), b).first;
    }
}

bool SectorSpans::contains(uint32_t s) const {
    auto it = spans_.upper_bound(s);
    return it != spans_.begin() && std::prev(it)->second > s;
}

uint64_t SectorSpans::size() const {
    uint64_t n = 0;
    for (const auto& [a, b] : spans_) n += b - a;
    return n;
}

}  // namespace velk
