// The long-name reader over slots as a driver writes them, and over slots
// that are damaged, stale or hostile: a name is attached only when the
// whole sequence is there, in order, with the short entry's checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_report/long_names.h"

namespace velk {
namespace {

// name11 is the raw 11-byte name field, padded with spaces and without a dot, as in "KEPT    TXT".
// Exactly 11 bytes are copied, so a shorter literal would be read past its end. Attribute 0x20
// marks an ordinary file, where a slot has 0x0F.
DirEntry short_entry(const char* name11) {
    DirEntry e{};
    std::memcpy(e.data(), name11, 11);
    e[11] = 0x20;
    return e;
}

// The slots of `units` for `owner`, in disk order (last part first), as a
// driver writes them: a 0 after the name unless it fills the slots, then
// 0xFFFF.
std::vector<DirEntry> slots_for(const std::u16string& units, const DirEntry& owner) {
    // Rounds up to whole slots of 13 units: 13 units give 25 / 13 = 1 slot, 14 give 2, and an
    // empty name gives none.
    const size_t count = (units.size() + 12) / 13;
    std::vector<uint16_t> padded(count * 13, 0xFFFF);
    for (size_t i = 0; i < units.size(); ++i) padded[i] = units[i];
    if (units.size() < padded.size()) padded[units.size()] = 0;
    // Byte offsets of the 13 two-byte units. The gaps leave room for the attribute (11), the
    // checksum (13) and the cluster field (26), which stays zero.
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<DirEntry> out;
    for (size_t n = count; n >= 1; --n) {
        DirEntry s{};
        // Ordinals count down to 1 and the slot written first also carries 0x40, so three slots
        // start with 0x43, 0x02, 0x01.
        s[0] = static_cast<uint8_t>(n | (n == count ? 0x40 : 0));
        s[11] = 0x0F;
        s[13] = short_name_checksum(owner.data());
        for (int k = 0; k < 13; ++k) {
            const uint16_t u = padded[(n - 1) * 13 + k];
            s[offsets[k]] = static_cast<uint8_t>(u & 0xFF);
            s[offsets[k] + 1] = static_cast<uint8_t>(u >> 8);
        }
        out.push_back(s);
    }
    return out;
}

std::string read_name(const std::vector<DirEntry>& slots, const DirEntry& owner) {
    LongNameReader r;
    for (const DirEntry& s : slots) {
        // Damaged slots pass through here too and must still count as slots, so their rejection
        // has to show in the name, not in is_slot.
        EXPECT_TRUE(LongNameReader::is_slot(s));
        r.slot(s);
    }
    return r.name_for(owner);
}

TEST(LongNames, ChecksumOfAShortName) {
    // As mtools wrote them into the slots of two names.
    const uint8_t zeros[11] = {};
    EXPECT_EQ(short_name_checksum(zeros), 0);
    EXPECT_EQ(short_name_checksum(short_entry("______~1TXT").data()), 0x30);
    EXPECT_EQ(short_name_checksum(short_entry("________   ").data()), 0x27);
}

struct DecodeCase {
    const char* name;
    std::u16string units;
    std::string utf8;
};

TEST(LongNames, DecodesUtf16WithItsSurrogatePairs) {
    // A surrogate without its partner becomes U+FFFD (EF BF BD) and uses up one unit only: D800
    // D800 DC00 gives one U+FFFD, then the pair decodes as U+10000.
    const DecodeCase cases[] = {
        {"ascii", u"readme.txt", "readme.txt"},
        {"accents", u"caf\u00e9 cr\u00e8me", "caf\xc3\xa9 cr\xc3\xa8me"},
        {"greek", u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac", "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac"},
        {"cjk", u"\u65e5\u672c\u8a9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"lone_high", std::u16string{0xD83D, u'x'}, "\xef\xbf\xbdx"},
        {"lone_low", std::u16string{u'x', 0xDE00}, "x\xef\xbf\xbd"},
        {"high_at_end", std::u16string{u'x', 0xD800}, "x\xef\xbf\xbd"},
        {"two_highs", std::u16string{0xD800, 0xD800, 0xDC00}, "\xef\xbf\xbd\xf0\x90\x80\x80"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> u(c.units.begin(), c.units.end());
        EXPECT_EQ(utf16_to_utf8(u.data(), u.size()), c.utf8);
        const DirEntry owner = short_entry("SHORT~1 TXT");
        EXPECT_EQ(read_name(slots_for(c.units, owner), owner), c.utf8);
    }
}

TEST(LongNames, NamesOfEveryLengthUpToTwentySlots) {
    const DirEntry owner = short_entry("LONG~1     ");
    // 13, 26 and 260 fill their slots exactly, so no terminating 0 is written; 14 and 27 spill a
    // single unit into another slot. 260 is 20 slots of 13.
    for (size_t length : {1u, 12u, 13u, 14u, 26u, 27u, 255u, 260u}) {
        SCOPED_TRACE(length);
        std::u16string units;
        for (size_t i = 0; i < length; ++i) units += static_cast<char16_t>(u'a' + i % 26);
        EXPECT_EQ(read_name(slots_for(units, owner), owner), std::string(units.begin(), units.end()));
    }
}

// What damages a sequence: each case changes the slots of a good one.
struct DamageCase {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture. The owner is passed by
    // reference because one case changes it instead of the slots.
    void (*damage)(std::vector<DirEntry>& slots, DirEntry& owner);
};

TEST(LongNames, DamagedOrStaleSlotsAttachNoName) {
    // The good sequence has first bytes 0x43, 0x02, 0x01. Clearing the mark leaves 0x03, and
    // claiming four parts makes the first 0x44 with only three present.
    const DamageCase cases[] = {
        {"owner_renamed_by_a_tool_without_long_names", [](auto&, DirEntry& o) { o[0] = 'Z'; }},
        {"one_slot_of_another_name", [](auto& s, DirEntry&) { s[1][13] ^= 1; }},
        {"a_slot_missing", [](auto& s, DirEntry&) { s.erase(s.begin() + 1); }},
        {"first_part_missing", [](auto& s, DirEntry&) { s.pop_back(); }},
        {"out_of_order", [](auto& s, DirEntry&) { std::swap(s[1], s[2]); }},
        {"no_last_mark", [](auto& s, DirEntry&) { s[0][0] &= 0x3F; }},
        {"ordinal_zero", [](auto& s, DirEntry&) { s[0][0] = 0x40; }},
        {"more_than_twenty", [](auto& s, DirEntry&) { s[0][0] = 0x40 | 21; }},
        {"count_larger_than_slots", [](auto& s, DirEntry&) { s[0][0] = 0x40 | 4; }},
        {"repeated_slot", [](auto& s, DirEntry&) { s.insert(s.begin() + 1, s[1]); }},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        DirEntry owner = short_entry("THREE~1 TXT");
        // Built before the damage, so the checksums are those of the undamaged owner and a later
        // rename makes them stale.
        std::vector<DirEntry> slots = slots_for(u"a name that takes three slots", owner);
        ASSERT_EQ(slots.size(), 3u);
        c.damage(slots, owner);
        EXPECT_EQ(read_name(slots, owner), "");
    }
}

TEST(LongNames, ANewSequenceReplacesAStaleOneAndEachNameIsUsedOnce) {
    const DirEntry stale_owner = short_entry("GONE    TXT");
    const DirEntry owner = short_entry("KEPT    TXT");
    LongNameReader r;
    for (const DirEntry& s : slots_for(u"stale name", stale_owner)) r.slot(s);
    // The stale name is a complete one-slot sequence still waiting for its entry; the 0x41 that
    // opens the fresh one must discard it.
    for (const DirEntry& s : slots_for(u"fresh name", owner)) r.slot(s);
    EXPECT_EQ(r.name_for(owner), "fresh name");
    EXPECT_EQ(r.name_for(owner), "") << "the slots belong to one entry only";
    // Stale slots before an entry they do not match.
    for (const DirEntry& s : slots_for(u"stale name", stale_owner)) r.slot(s);
    EXPECT_EQ(r.name_for(owner), "");
}

TEST(LongNames, ForATerminalControlCharactersBecomeQuestionMarks) {
    EXPECT_EQ(printable_long_name("a\x1b[2Jb"), "a?[2Jb");
    // U+009B is two bytes (C2 9B) but yields one '?', while U+00A0, just past the control range,
    // is kept.
    EXPECT_EQ(printable_long_name("x\x7fy\xc2\x9bz\xc2\xa0"), "x?y?z\xc2\xa0");
    // The middle byte 0x97 would be a control code if bytes were judged singly, so this holds only
    // when whole characters are examined.
    EXPECT_EQ(printable_long_name("\xe6\x97\xa5"), "\xe6\x97\xa5");
}

}  // namespace
}  // namespace velk
