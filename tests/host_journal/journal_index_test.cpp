// The index of pending journals: what it holds reads back, every field is
// checked before it is believed, and it keeps a bounded number of entries.
#include <gtest/gtest.h>

#include "host_journal/crc32c.h"
#include "host_journal/journal_index.h"
#include "host_journal/volume_mark.h"

namespace velk {
namespace {

// An entry that passes the decoder's checks. State, given and ended_on keep their defaults, and
// journal equals home unless a test passes another path.
IndexEntry entry(uint64_t nonce, const std::string& journal = "/d/disk.img.velk-journal") {
    IndexEntry e;
    e.nonce = nonce;
    e.sector_size = 512;
    e.marked_boot_crc = 0x1234;
    e.journal = journal;
    e.home = "/d/disk.img.velk-journal";
    e.volume = "/d/disk.img";
    return e;
}

// Compares every field that entry() or a test sets, so a field lost or swapped in the encoding
// shows up. A field added to IndexEntry has to be added here too.
bool same(const IndexEntry& a, const IndexEntry& b) {
    return a.nonce == b.nonce && a.state == b.state && a.given == b.given && a.sector_size == b.sector_size &&
           a.marked_boot_crc == b.marked_boot_crc && a.journal == b.journal && a.home == b.home &&
           a.volume == b.volume && a.ended_on == b.ended_on;
}

// Sets the closing checksum right again, so that a test reaches the field
// checks behind it.
void reseal(std::vector<uint8_t>& bytes) {
    // The checksum covers everything before its own four bytes and is stored low byte first. The
    // buffer must hold at least those four bytes, or the subtraction wraps.
    const uint32_t crc = crc32c(bytes.data(), bytes.size() - 4);
    for (int k = 0; k < 4; ++k) bytes[bytes.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

TEST(JournalIndexFormat, WhatIsWrittenReadsBack) {
    // An entry unlike the default in each part that can vary: its journal lies away from home, it
    // is given, and it has ended on another volume.
    IndexEntry ended = entry(2, "/elsewhere/j");
    ended.state = IndexEntry::State::ended;
    ended.given = true;
    ended.ended_on = "/d/copy.img";
    // The largest nonce makes sure that all 64 bits survive.
    const std::vector<IndexEntry> entries{entry(1), ended, entry(0xFFFFFFFFFFFFFFFFull)};
    std::vector<IndexEntry> back;
    ASSERT_TRUE(decode_index(encode_index(entries), back));
    ASSERT_EQ(back.size(), entries.size());
    for (size_t k = 0; k < entries.size(); ++k) EXPECT_TRUE(same(back[k], entries[k])) << k;
    // back still holds three entries at this point, so the empty result also shows that decoding
    // replaces what was there.
    ASSERT_TRUE(decode_index(encode_index({}), back));
    EXPECT_TRUE(back.empty());
}

// A CRC catches any single flipped bit, including one in the stored checksum itself. The cuts run
// from no bytes at all up to one byte short of the whole.
TEST(JournalIndexFormat, EveryFlippedBitAndEveryCutIsRefused) {
    const std::vector<uint8_t> good = encode_index({entry(1), entry(2, "/j")});
    std::vector<IndexEntry> back;
    for (size_t at = 0; at < good.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<uint8_t> bad = good;
            bad[at] ^= static_cast<uint8_t>(1u << bit);
            EXPECT_FALSE(decode_index(bad, back)) << at << ":" << bit;
            // A refusal leaves no entries behind, so a caller cannot pick up half of a damaged
            // index.
            EXPECT_TRUE(back.empty());
        }
        EXPECT_FALSE(decode_index(std::vector<uint8_t>(good.begin(), good.begin() + at), back)) << at;
    }
}

// Fields that fail their checks behind an intact checksum: each is refused.
TEST(JournalIndexFormat, FieldsOutOfBoundsAreRefusedBehindAnIntactChecksum) {
    // By these lengths the count is at 8, the entry length at 12, the nonce at 16, the state at
    // 24, the sector size at 26 and the journal's length at 32, with its text from 36.
    const std::vector<uint8_t> good = encode_index({entry(1)});
    // Offsets in the encoding: magic 8, count 4, entry length 4, nonce 8,
    // state 1, given 1, sector size 2, checksum 4, journal length 4.
    struct Row {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    // Each row overwrites bytes in place, low byte first, and leaves the total length alone. The
    // sector sizes read 0x0201 = 513 and 0x0100 = 256.
    const Row rows[] = {
        {"count beyond the bytes", 8, {0x02, 0, 0, 0}},
        {"count beyond the bound", 8, {0xFF, 0xFF, 0, 0}},
        {"entry length beyond the bytes", 12, {0xFF, 0, 0, 0}},
        {"entry length below its fixed fields", 12, {4, 0, 0, 0}},
        {"state unknown", 24, {2}},
        {"given not 0 or 1", 25, {7}},
        {"sector size not a power of two", 26, {0x01, 0x02}},
        {"sector size too small", 26, {0x00, 0x01}},
        {"journal text beyond the entry", 32, {0xFF, 0, 0, 0}},
        {"journal text empty", 32, {0, 0, 0, 0}},
    };
    std::vector<IndexEntry> back;
    for (const Row& row : rows) {
        std::vector<uint8_t> bad = good;
        std::copy(row.bytes.begin(), row.bytes.end(), bad.begin() + static_cast<long>(row.at));
        // Without this the checksum would refuse every row and the field checks would never be
        // reached.
        reseal(bad);
        EXPECT_FALSE(decode_index(bad, back)) << row.what;
    }
    // A text longer than any path is refused even where it fits the bytes.
    IndexEntry long_one = entry(1, std::string(kIndexMaxText, 'j'));
    std::vector<uint8_t> bytes = encode_index({long_one});
    ASSERT_TRUE(decode_index(bytes, back));
    // The text grows by one byte at its start, so its own length and the entry's length must each
    // grow by one. Otherwise the decoder would refuse the mismatch and not the long text.
    bytes.insert(bytes.begin() + 36, 'j');
    bytes[32] = static_cast<uint8_t>((kIndexMaxText + 1) & 0xFF);
    bytes[33] = static_cast<uint8_t>((kIndexMaxText + 1) >> 8);
    const uint32_t n = static_cast<uint32_t>(bytes[12] | bytes[13] << 8) + 1;
    bytes[12] = static_cast<uint8_t>(n);
    bytes[13] = static_cast<uint8_t>(n >> 8);
    reseal(bytes);
    EXPECT_FALSE(decode_index(bytes, back)) << "a journal path longer than the bound";
    // An ended entry says where it ended.
    IndexEntry ended = entry(3);
    // ended_on is left empty. The encoder writes the entry as it stands, and it is the decoder
    // that refuses it.
    ended.state = IndexEntry::State::ended;
    EXPECT_FALSE(decode_index(encode_index({ended}), back));
}

TEST(JournalIndexEntries, AddedEndedAndRemovedWithinTheirBounds) {
    std::vector<IndexEntry> entries;
    // Five more than are kept, so nonces 1 to 5 drop out and 6 becomes the first.
    for (uint64_t n = 1; n <= kIndexKeepPending + 5; ++n) add_entry(entries, entry(n));
    ASSERT_EQ(entries.size(), kIndexKeepPending);
    EXPECT_EQ(entries.front().nonce, 6u) << "the oldest go first";
    // Nonce 7 with the same journal is already listed. Adding it again moves it to the end and
    // does not make a second entry.
    add_entry(entries, entry(7));
    EXPECT_EQ(entries.size(), kIndexKeepPending) << "one entry per run and journal";
    EXPECT_EQ(entries.back().nonce, 7u);

    // Ends three more runs than the bound on ended entries, which is separate from the one on
    // pending entries.
    for (uint64_t n = 8; n < 8 + kIndexKeepEnded + 3; ++n) end_entry(entries, n, entry(n).journal, "/d/copy.img");
    size_t ended = 0;
    for (const IndexEntry& e : entries)
        if (e.state == IndexEntry::State::ended) {
            ++ended;
            EXPECT_EQ(e.ended_on, "/d/copy.img");
        }
    EXPECT_EQ(ended, kIndexKeepEnded);
    // An entry is known by its nonce and journal path together, so both are passed.
    remove_entry(entries, 7, entry(7).journal);
    for (const IndexEntry& e : entries) EXPECT_NE(e.nonce, 7u);
    std::vector<IndexEntry> back;
    // What these operations leave behind must still pass the decoder's checks, or the index could
    // not be read again.
    EXPECT_TRUE(decode_index(encode_index(entries), back));
}

// A candidate has to match the boot sector in three ways: its size, its checksum and the letters
// of the mark. The entries beside mine each miss one of these, except same_letters, which matches
// them all.
TEST(JournalIndexEntries, FoundByTheMarkTheVolumeBears) {
    std::vector<uint8_t> boot(512, 0);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    const std::vector<uint8_t> marked = marked_boot(boot, 0xABCDEF);
    IndexEntry mine = entry(0xABCDEF);
    // The checksum is taken over the sector with the mark in it, which is how the volume looks
    // when it is searched for.
    mine.marked_boot_crc = crc32c(marked.data(), marked.size());
    IndexEntry other_letters = mine;
    // The lowest bit lies within the 20 the mark holds, so the letters differ although the
    // checksum still matches.
    other_letters.nonce = 0xABCDEF ^ 1;
    IndexEntry other_size = mine;
    other_size.sector_size = 1024;
    // The mark holds 20 bits of the nonce: a run whose nonce differs only
    // above them is a candidate too, told apart by its journal's header.
    IndexEntry same_letters = mine;
    // Bit 40 is above those 20 bits, so the mark comes out the same.
    same_letters.nonce = 0xABCDEF ^ (uint64_t{1} << 40);
    // Listed oldest first, so same_letters at the end is the newest and has to come back first.
    const std::vector<IndexEntry> entries{mine, other_letters, other_size, entry(5), same_letters};
    const std::vector<IndexEntry> found = entries_for(entries, marked);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].nonce, same_letters.nonce) << "newest first";
    EXPECT_EQ(found[1].nonce, 0xABCDEFu);
    EXPECT_TRUE(entries_for(entries, boot).empty()) << "an unmarked volume is nobody's";
    std::vector<uint8_t> edited = marked;
    // One changed bit anywhere in the sector alters its checksum, so a volume formatted or edited
    // since then no longer matches.
    edited[0x27] ^= 1;  // another serial number
    EXPECT_TRUE(entries_for(entries, edited).empty());
}

}  // namespace
}  // namespace velk
