#pragma once
// The index of pending journals: for every journaled run that has begun to
// write, the identity of its volume (the boot sector as the run's mark
// leaves it, which holds the run's nonce, the volume's serial number, label
// and geometry) and where its journal is. So a volume moved or copied away
// from its journal, or whose journal was put elsewhere with --journal=,
// finds it again. An entry goes once its journal is removed; a note of
// where the run ended stays for a while, so that a copy left marked can be
// told what became of its journal.
//
// The index file is outside input: every field is checked before it is
// used, and an index that fails its checks is taken as empty.
//
//   "VELKIDX1", u32 entry count, then each entry as u32 length and fields,
//   then the CRC-32C of all before it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/journal_index.h"

namespace velk {

struct IndexEntry {
    enum class State : uint8_t { pending = 0, ended = 1 };
    uint64_t nonce = 0;
    State state = State::pending;
    bool given = false;           // the journal's place was given with --journal=
    uint16_t sector_size = 0;     // the length of the boot sector
    uint32_t marked_boot_crc = 0; // CRC-32C of the boot sector with the run's mark
    std::string journal;          // where the journal is
    std::string home;             // the volume's own journal place when the run began
    std::string volume;           // the image or device the run was on, for messages
    std::string ended_on;         // ended: the volume the run was completed on
};

// Far above what any index holds; a count or text beyond is damage.
inline constexpr size_t kIndexMaxEntries = 256;
inline constexpr size_t kIndexMaxText = 4096;
// How many of each state are kept: the oldest go first.
inline constexpr size_t kIndexKeepPending = 64;
inline constexpr size_t kIndexKeepEnded = 16;

std::vector<uint8_t> encode_index(const std::vector<IndexEntry>& entries);
// False (entries empty) unless the bytes are an index whose every field checks.
bool decode_index(const std::vector<uint8_t>& bytes, std::vector<IndexEntry>& entries);

// The entry of the run `e.nonce` recorded (one of that nonce and journal
// before it goes), the oldest dropped beyond what is kept.
void add_entry(std::vector<IndexEntry>& entries, IndexEntry e);
// The entry of the run `nonce` whose journal at `journal` is gone, gone too.
void remove_entry(std::vector<IndexEntry>& entries, uint64_t nonce, const std::string& journal);
// The run `nonce` whose journal at `journal` is gone ended on `volume`.
void end_entry(std::vector<IndexEntry>& entries, uint64_t nonce, const std::string& journal,
               const std::string& volume);
// The entries, newest first, of runs whose mark `boot` carries: the boot
// sector as they left it, checksum and all.
std::vector<IndexEntry> entries_for(const std::vector<IndexEntry>& entries, const std::vector<uint8_t>& boot);

// The index as the host keeps it: `why` set when it could not be read or
// failed its checks (`damaged` then says which).
struct IndexRead {
    std::vector<IndexEntry> entries;
    std::string why;
    bool damaged = false;
};
IndexRead read_index(JournalIndexFile& file);
// Records an entry, or removes one whose journal has gone (keeping a note
// of where its run ended when `keep_note`), durably. False with `note`
// saying why not (empty: the host has no place for an index); true with
// `note` set when an index that failed its checks was begun again.
bool index_add(JournalIndexFile& file, const IndexEntry& e, std::string& note);
bool index_end(JournalIndexFile& file, uint64_t nonce, const std::string& journal, const std::string& volume,
               bool keep_note, std::string& note);

}  // namespace velk
