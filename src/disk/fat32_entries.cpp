/*
 * Takes single FAT entries out of a byte buffer and puts them back byte by byte, so host byte
 * order and buffer alignment do not matter.
 */
#include "disk/fat32_entries.h"

namespace velk {

namespace {

uint32_t raw(std::span<const uint8_t> b, uint32_t i) {
    const size_t at = static_cast<size_t>(i) * 4u;
    // Widened before shifting: a top byte of 0x80 or more would not fit a signed int.
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void put_raw(std::span<uint8_t> b, uint32_t i, uint32_t v) {
    const size_t at = static_cast<size_t>(i) * 4u;
    for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

uint32_t fat32_entry(std::span<const uint8_t> bytes, uint32_t i) { return raw(bytes, i) & kFat32EntryBits; }

uint8_t fat32_top_nibble(std::span<const uint8_t> bytes, uint32_t i) {
    return static_cast<uint8_t>(raw(bytes, i) >> 28);
}

void set_fat32_entry(std::span<uint8_t> bytes, uint32_t i, uint32_t value) {
    // An old 0xA0000005 given value 7 becomes 0xA0000007.
    put_raw(bytes, i, (raw(bytes, i) & kFat32TopBits) | (value & kFat32EntryBits));
}

void put_fat32_entry(std::span<uint8_t> bytes, uint32_t i, uint32_t value, uint8_t top_nibble) {
    // The old entry is not read, so the buffer may hold stale bytes here.
    put_raw(bytes, i, (static_cast<uint32_t>(top_nibble & 0x0F) << 28) | (value & kFat32EntryBits));
}

}  // namespace velk
