#pragma once
// One request of a vectored sector transfer: `count` sectors from sector
// `first` (volume-relative), into or out of `buf`.
#include <cstdint>

namespace velk {

struct SectorRead {
    uint32_t first;
    uint16_t count;
    uint8_t* buf;
};

struct SectorWrite {
    uint32_t first;
    uint16_t count;
    const uint8_t* buf;
};

}  // namespace velk
