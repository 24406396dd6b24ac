/*
 * Answers whether a span of sectors already holds given bytes, by looking each sector up in a map
 * of exact bytes and a set of all-zero spans. A sector sits in at most one of the two, so learning
 * one form drops the other. Lookups try the rendering set by render_over first, and nothing is
 * learnt while it is set.
 */
#include "state/drive_shadow.h"

#include <algorithm>
#include <cstring>

namespace velk {

const std::vector<uint8_t>* DriveShadow::known(uint32_t s) const {
    if (over_) {
        const auto it = over_->sectors.find(s);
        if (it != over_->sectors.end()) return &it->second.second;
    }
    const auto it = sectors_.find(s);
    if (it != sectors_.end()) return &it->second;
    // Every zero sector shares this one buffer, so its size must be that of the spans in zeros_.
    return zeros_.contains(s) ? &zero_sector_ : nullptr;
}

bool DriveShadow::holds(uint32_t first, uint16_t count, uint16_t sector_bytes,
                        const uint8_t* bytes) const {
    if (!enabled_ || count == 0) return false;
    for (uint32_t k = 0; k < count; ++k) {
        const std::vector<uint8_t>* had = known(first + k);
        if (!had || had->size() != sector_bytes ||
            std::memcmp(had->data(), bytes + static_cast<size_t>(k) * sector_bytes, sector_bytes) != 0)
            return false;
    }
    return true;
}

bool DriveShadow::knows(uint32_t first, uint32_t count) const {
    if (!enabled_ || count == 0) return false;
    for (uint32_t k = 0; k < count; ++k)
        if (!known(first + k)) return false;
    return true;
}

void DriveShadow::remember(uint32_t first, uint16_t count, uint16_t sector_bytes,
                           const uint8_t* bytes) {
    if (!enabled_ || over_ || !learning_) return;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* p = bytes + static_cast<size_t>(k) * sector_bytes;
        if (std::all_of(p, p + sector_bytes, [](uint8_t b) { return b == 0; })) {
            learn_zeros(first + k, 1, sector_bytes);
            continue;
        }
        // Leaves the zero spans before its bytes are stored, which keeps the two sets disjoint and
        // known_sectors() from counting it twice.
        zeros_.remove(first + k, 1);
        sectors_[first + k].assign(p, p + sector_bytes);
    }
}

void DriveShadow::remember_zeros(uint32_t first, uint32_t count, uint16_t sector_bytes) {
    if (!enabled_ || over_) return;
    learn_zeros(first, count, sector_bytes);
}

void DriveShadow::learn_zeros(uint32_t first, uint32_t count, uint16_t sector_bytes) {
    if (count == 0) return;
    // One drive, one sector size: spans of another size are not kept.
    if (zero_sector_.size() != sector_bytes) {
        zeros_.clear();
        zero_sector_.assign(sector_bytes, 0);
    }
    forget_bytes(first, count);
    zeros_.add(first, count);
}

void DriveShadow::forget(uint32_t first, uint32_t count) {
    if (count == 0) return;
    forget_bytes(first, count);
    // Clamped to the end of the 32-bit sector range: first 0xFFFFFFF0 with count 0x20 removes 16
    // sectors.
    const uint64_t end = std::min<uint64_t>(uint64_t{first} + count, uint64_t{UINT32_MAX} + 1);
    zeros_.remove(first, static_cast<uint32_t>(end - first));
}

void DriveShadow::forget_bytes(uint32_t first, uint32_t count) {
    if (sectors_.empty() || count == 0) return;
    const uint64_t end = static_cast<uint64_t>(first) + count;
    auto from = sectors_.lower_bound(first);
    // An end past UINT32_MAX would wrap to a low key in the cast, so the erase then runs to the
    // map's end.
    auto to = end > UINT32_MAX ? sectors_.end() : sectors_.lower_bound(static_cast<uint32_t>(end));
    sectors_.erase(from, to);
}

void DriveShadow::set_enabled(bool enabled) {
    enabled_ = enabled;
    // Writes made while disabled are not remembered, so bytes kept from before could be stale once
    // it is enabled again.
    if (!enabled_) invalidate();
}

}  // namespace velk
