#include "state/drive_shadow.h"

#include <cstring>

namespace velk {

const std::vector<uint8_t>* DriveShadow::known(uint32_t s) const {
    if (over_) {
        const auto it = over_->sectors.find(s);
        if (it != over_->sectors.end()) return &it->second.second;
    }
    const auto it = sectors_.find(s);
    return it == sectors_.end() ? nullptr : &it->second;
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
        sectors_[first + k].assign(p, p + sector_bytes);
    }
}

void DriveShadow::forget(uint32_t first, uint32_t count) {
    if (sectors_.empty() || count == 0) return;
    const uint64_t end = static_cast<uint64_t>(first) + count;
    auto from = sectors_.lower_bound(first);
    auto to = end > UINT32_MAX ? sectors_.end() : sectors_.lower_bound(static_cast<uint32_t>(end));
    sectors_.erase(from, to);
}

void DriveShadow::set_enabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled_) sectors_.clear();
}

}  // namespace velk
