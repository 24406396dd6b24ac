#pragma once
// A journal as a fuzz input: its frames without the zero padding between
// them, so that a real journal makes an input of a few kilobytes.
//
//   byte 0     how the restart is made (JournalInput::flags)
//   then up to three pieces, each a 32-bit little-endian length and that
//   many bytes: the header frame, the frame in slot 0, the frame in slot 1
//   (an empty piece: nothing there).
//
// The journal file is laid out again as the journal writes it: the header
// at 0, each slot's frame where the header's slot fields place it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::test {

struct JournalInput {
    // Bits 0-1: the run asked for (0 "-a", 1 "-a -h", 2 "-a -s", 3 "-d");
    // bit 2: the drive's sectors are the header's size, not its boot
    // sector's; bit 3: batches that follow paths; bit 4: the drive holds
    // the boot sector only, not the sectors the header holds; bit 5: the
    // drive is another volume, its boot sector naming sectors twice as large;
    // bit 6: the drive's boot sector is the one loaded, without the mark of
    // the journal's run.
    uint8_t flags = 0;
    std::vector<uint8_t> pieces[3];
};

// Never fails: missing pieces are empty, a piece cut short keeps what is there.
JournalInput parse_journal_input(const uint8_t* data, size_t size);
std::vector<uint8_t> encode_journal_input(const JournalInput& in);

// The largest journal file an input is laid out into; a slot placed beyond
// it is left out.
inline constexpr uint64_t kMaxJournalFile = uint64_t{4} << 20;
std::vector<uint8_t> journal_file_of(const JournalInput& in);

// A journal as velk writes it now, each piece named by a one-sector commit
// (journal_format.h), as a fuzz input: byte 0 as JournalInput::flags, then
// six pieces as above: the header's commit and frame, then each slot's
// commit and the frame behind it (empty: nothing there; a record small
// enough to live in its commit has none).
//
// Laid out as the journal does: the header's commit at 0 and its frame at
// COMMIT_SECTOR, each slot's commit at its start (slot_base + k * slot_size,
// from the header frame) and its frame right behind it, the file as long as
// both slots; a piece placed beyond kMaxJournalFile is left out.
struct CommittedJournalInput {
    uint8_t flags = 0;
    std::vector<uint8_t> pieces[6];
};
CommittedJournalInput parse_committed_input(const uint8_t* data, size_t size);
std::vector<uint8_t> encode_committed_input(const CommittedJournalInput& in);
std::vector<uint8_t> journal_file_of(const CommittedJournalInput& in);

}  // namespace velk::test
