#pragma once
// Table writes held back instead of sent: a checkpoint gathered into a batch
// (journaled runs) renders its FAT and directory sectors here, each with
// the place in the batch's moves where the checkpoint lies, and they reach
// the drive after the batch's data, those that no later move overwrote.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace velk {

struct SectorCapture {
    // The checkpoint being rendered lies before this move of the batch.
    uint32_t mark = 0;
    // By sector: the mark of the checkpoint that wrote it last, its bytes.
    std::map<uint32_t, std::pair<uint32_t, std::vector<uint8_t>>> sectors;

    void put(uint32_t first, uint16_t count, uint16_t sector_bytes, const uint8_t* bytes) {
        for (uint16_t i = 0; i < count; ++i) {
            auto& [at, held] = sectors[first + i];
            at = mark;
            held.assign(bytes + static_cast<size_t>(i) * sector_bytes, bytes + static_cast<size_t>(i + 1) * sector_bytes);
        }
    }
};

}  // namespace velk
