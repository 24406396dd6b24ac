/*
 * Keeps drive writes in memory until a flush or the destructor puts them on the medium, and lays
 * them over what reads bring from it. Writes, flushes and discards count as requests and may
 * trigger the failure; reads only check whether it has happened.
 */
#include "rehearsal/power_cut_volume.h"

#include <cstring>

namespace velk {

// The base is initialised first, so the sector size is read before the medium is moved away.
PowerCutVolume::PowerCutVolume(std::unique_ptr<SectorVolume> medium, PowerCut& cut)
    : HeldSectors(cut, medium->sector_size()), medium_(std::move(medium)), cut_(cut) {}

PowerCutVolume::~PowerCutVolume() { write_back(); }

int PowerCutVolume::overlay(int status, uint32_t first, uint16_t count, uint8_t* buf) const {
    if (status != 0) return status;
    const uint16_t size = sector_size();
    // With 512-byte sectors, a read of 10 to 13 while 12 is held gets bytes 1024 to 1535 replaced.
    for (uint16_t k = 0; k < count; ++k)
        if (const std::vector<uint8_t>* held = find(first + k))
            std::memcpy(buf + static_cast<size_t>(k) * size, held->data(), size);
    return 0;
}

int PowerCutVolume::read(uint32_t first, uint16_t count, uint8_t* buf) {
    if (cut_.failed()) return -1;
    return overlay(medium_->read(first, count, buf), first, count, buf);
}

int PowerCutVolume::read_uncached(uint32_t first, uint16_t count, uint8_t* buf) {
    if (cut_.failed()) return -1;
    return overlay(medium_->read_uncached(first, count, buf), first, count, buf);
}

int PowerCutVolume::write(uint32_t first, uint16_t count, const uint8_t* buf) {
    if (!cut_.request()) return -1;
    // Out of the volume fails as on the medium, and holds nothing.
    if (static_cast<uint64_t>(first) + count > sector_count()) return -1;
    const uint16_t size = sector_size();
    for (uint16_t k = 0; k < count; ++k)
        std::memcpy(hold(first + k).data(), buf + static_cast<size_t>(k) * size, size);
    return 0;
}

bool PowerCutVolume::flush() {
    if (!cut_.request()) return false;
    return write_back() && medium_->flush();
}

int PowerCutVolume::discard(uint32_t first, uint32_t count) {
    if (!cut_.request()) return -1;
    if (static_cast<uint64_t>(first) + count > sector_count()) return -1;
    // Held copies go first, or a later write-back would put old data over the discarded range.
    drop_range(first, static_cast<uint64_t>(first) + count);
    return medium_->discard(first, count);
}

bool PowerCutVolume::put(uint64_t first, uint32_t count, const uint8_t* bytes) {
    auto at = static_cast<uint32_t>(first);
    while (count > 0) {
        // The medium's count is 16 bits wide, so 70000 sectors would go as 65535 and 4465.
        const auto n = static_cast<uint16_t>(count < 0xFFFFu ? count : 0xFFFFu);
        if (medium_->write(at, n, bytes) != 0) return false;
        at += n;
        count -= n;
        bytes += static_cast<size_t>(n) * sector_size();
    }
    return true;
}

}  // namespace velk
