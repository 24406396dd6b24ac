/*
 * Reads and rewrites the two figures of an FSInfo sector held in memory, as little-endian 32-bit
 * words at 488 and 492. Parsing and rendering both pass the same signature test before touching
 * anything, so a refused call leaves its output alone.
 */
#include "disk/fsinfo.h"

namespace velk {

namespace {

constexpr size_t kLeadAt = 0, kStructAt = 484, kFreeAt = 488, kNextAt = 492, kTrailAt = 508;
constexpr uint32_t kLeadSig = 0x41615252, kStructSig = 0x61417272, kTrailSig = 0xAA550000;

uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void put32(std::span<uint8_t> b, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

bool signed_sector(std::span<const uint8_t> b) {
    // The size test must come first: le32 does not check bounds, and the trail signature reaches
    // byte 511.
    return b.size() >= kFsInfoBytes && le32(b, kLeadAt) == kLeadSig && le32(b, kStructAt) == kStructSig &&
           le32(b, kTrailAt) == kTrailSig;
}

}  // namespace

bool parse_fsinfo(std::span<const uint8_t> sector, FsInfo& info) {
    if (!signed_sector(sector)) return false;
    info.free_count = le32(sector, kFreeAt);
    info.next_free = le32(sector, kNextAt);
    return true;
}

bool render_fsinfo(std::span<uint8_t> sector, const FsInfo& info) {
    if (!signed_sector(sector)) return false;
    put32(sector, kFreeAt, info.free_count);
    put32(sector, kNextAt, info.next_free);
    return true;
}

}  // namespace velk
