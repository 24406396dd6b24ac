#pragma once
// VFAT long names for the report: the slots (attribute 0x0F) that stand
// right before a short entry, in descending order, each carrying the
// checksum of that entry's 11 name bytes. The slots come from the volume and
// are taken as hostile: a slot out of order, a count above 20, or a
// checksum that does not match the short entry (stale slots left by a tool
// that knows no long names) attach no name. UTF-16 is decoded with its
// surrogate pairs; a unit that is not part of a valid pair becomes U+FFFD.
#include <array>
#include <cstdint>
#include <string>

#include "run_context.h"

namespace velk {

// The checksum of the 11 short-name bytes as the slots carry it.
uint8_t short_name_checksum(const uint8_t* name11);

// UTF-16 code units to UTF-8; invalid units become U+FFFD.
std::string utf16_to_utf8(const uint16_t* units, size_t count);

// A long name for a terminal: control characters (C0, DEL, C1) become '?'.
std::string printable_long_name(const std::string& utf8);

// Fed a directory's entries in order, hands each short entry the long name
// that its slots spell, or an empty string.
class LongNameReader {
public:
    static bool is_slot(const DirEntry& e) { return (e[11] & 0x3F) == 0x0F && e[0] != 0xE5; }
    // A long-name slot: kept for the short entry that follows.
    void slot(const DirEntry& e);
    // Any other entry: the name its slots spell (checked), or empty.
    std::string name_for(const DirEntry& short_entry);
    void reset() { expected_ = 0; }

private:
    static constexpr int kMaxSlots = 20;  // 20 * 13 units hold 255 characters
    std::array<uint16_t, kMaxSlots * 13> units_{};
    int count_ = 0;     // slots the sequence announced
    int expected_ = 0;  // ordinal of the next slot; 0: no sequence open
    uint8_t checksum_ = 0;
};

}  // namespace velk
