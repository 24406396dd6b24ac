#pragma once
// The run's side of the index of pending journals (journal_index.h): an
// entry made before the volume is marked, ended when the journal goes.
// Neither stops a run: the mark alone keeps a volume from being taken for
// whole, and the index only helps to find its journal. What goes wrong is
// said in one "velk: " line.
#include <memory>
#include <string>
#include <vector>

#include "host_journal/journal.h"
#include "host_journal/journal_index.h"
#include "run_context.h"

namespace velk {

// The image or device of the run's drive, for the index and messages; empty
// when the drive has no such place.
std::string volume_name(RunContext& ctx);

// The journal of the run about to write, recorded with its volume's identity.
void index_journal_begun(RunContext& ctx, const Journal& journal);
// The journal has been removed: its entry goes. A finish keeps a note that
// the run ended on the run's drive (`keep_note`), for a copy of the volume
// taken before.
void index_journal_removed(RunContext& ctx, const Journal& journal, bool keep_note);

// What the index knows of a marked volume whose journal is not at its place.
struct IndexedJournal {
    // The first journal the index names for the volume's mark that is there
    // (found is then not none), opened as Journal::open opens it.
    Journal::Found found = Journal::Found::none;
    std::unique_ptr<Journal> journal;
    std::string why;       // Journal::open's
    IndexEntry entry;      // its entry
    // Recorded for the volume at another place: moved or copied since.
    bool elsewhere = false;
    // Every entry of the mark, newest first, for telling where its journal was.
    std::vector<IndexEntry> entries;
    std::string index_why;  // the index could not be read or failed its checks
};
IndexedJournal find_indexed_journal(RunContext& asked, JournalStore& store, const std::vector<uint8_t>& boot);

// A volume without a mark whose run kept its journal elsewhere (--journal=)
// and was cut after the mark was taken back: that journal, the newest the
// index names for this place whose run's mark this boot sector would bear.
IndexedJournal find_given_journal(RunContext& asked, JournalStore& store, const std::vector<uint8_t>& boot);

// What the refusal of a marked volume without its journal adds from the
// index: where the journal was last, or what became of it (then
// `finished_elsewhere`: the run was finished on another copy of the volume).
// Empty when the index knows nothing of the mark.
std::string index_hint(const IndexedJournal& indexed, bool& finished_elsewhere);

}  // namespace velk
