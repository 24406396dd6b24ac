/*
 * Ties a run's journal to its volume through the host's index, so that the journal can be found
 * when it is not at the drive's default place. An entry is added when a journal is begun and ended
 * when the journal is removed. At a later start, the two searches take the volume's boot sector,
 * pick pending entries and open the first journal that is there. What the search by mark learned,
 * found or not, is turned into text for the refusal by index_hint. Without an index on the host,
 * nothing is recorded and the searches come back empty.
 */
#include "host_journal/indexed_journal.h"

#include <filesystem>

#include "host_journal/crc32c.h"
#include "host_journal/journal_index.h"
#include "host_journal/run_boot.h"
#include "host_journal/run_journal_host.h"
#include "host_journal/volume_mark.h"
#include "platform/host_drive.h"

namespace velk {

std::string volume_name(RunContext& ctx) {
    std::string path;
    uint64_t base = 0;
    if (!ctx.host.drive.volume_place(static_cast<uint8_t>(ctx.opt.drive_no), path, base)) return {};
    // Absolute, so that the name still says where it was from anywhere.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute.lexically_normal().string();
    // A volume that starts inside its image gets its offset appended, so two volumes of one image
    // have different names: disk.img at 1048576 ends in disk.img@@1048576.
    return base == 0 ? path : path + "@@" + std::to_string(base);
}

void index_journal_begun(RunContext& ctx, const Journal& journal) {
    JournalIndexFile* index = ctx.host.journal_index;
    if (!index) return;
    const JournalHeader& h = journal.header();
    // The entry describes the sector as it will read once marked, since a marked sector is what a
    // later start has in hand to search with.
    const std::vector<uint8_t> marked = marked_boot(h.boot, h.nonce);
    IndexEntry e;
    e.nonce = h.nonce;
    e.given = !ctx.host_opt.journal_path.empty();
    e.sector_size = static_cast<uint16_t>(marked.size());
    // Keyed without the root cluster on FAT32, which its write-back may move.
    const std::vector<uint8_t> key = index_key_boot(marked);
    e.marked_boot_crc = crc32c(key.data(), key.size());
    e.journal = journal.path();
    std::string why;
    e.home = ctx.host.drive.journal_path(static_cast<uint8_t>(ctx.opt.drive_no), why);
    // Without a default place the journal's own path stands in, so home is filled in either way.
    if (e.home.empty()) e.home = journal.path();
    e.volume = volume_name(ctx);
    std::string note;
    const bool ok = index_add(*index, e, note);
    if (!ok && !note.empty())
        say_journal(ctx, "cannot record the journal " + journal.path() + " in the index: " + note +
                             "; the run goes on (the volume, moved or copied elsewhere, will not find its journal)");
    else if (ok && !note.empty())
        say_journal(ctx, note);
}

// Works after Journal::remove, which closes and deletes the file but leaves the header and path in
// memory.
void index_journal_removed(RunContext& ctx, const Journal& journal, bool keep_note) {
    JournalIndexFile* index = ctx.host.journal_index;
    if (!index) return;
    std::string note;
    index_end(*index, journal.header().nonce, journal.path(), volume_name(ctx), keep_note, note);
    if (!note.empty()) say_journal(ctx, note);
}

IndexedJournal find_indexed_journal(RunContext& asked, JournalStore& store, const std::vector<uint8_t>& boot) {
    IndexedJournal out;
    JournalIndexFile* index = asked.host.journal_index;
    if (!index) return out;
    IndexRead read = read_index(*index);
    out.index_why = read.why;
    out.entries = entries_for(read.entries, boot);
    std::string why;
    const std::string home = asked.host.drive.journal_path(static_cast<uint8_t>(asked.opt.drive_no), why);
    for (const IndexEntry& e : out.entries) {
        if (e.state != IndexEntry::State::pending) continue;
        // A journal reached without its drive's lock may be that of a run
        // still under way on the volume this one was copied from.
        if (store.in_use(e.journal)) {
            // The search ends here with no journal opened: the caller gets `unreadable`, a null
            // journal and the entry.
            out.found = Journal::Found::unreadable;
            out.why = "in use by a run of velk still under way, on the volume this one was copied from";
            out.entry = e;
            break;
        }
        std::unique_ptr<Journal> journal;
        const Journal::Found found = Journal::open(store, e.journal, journal, out.why);
        // Only a journal that is gone lets the search go on. Other results, such as damaged or
        // untrusted, end it and are handed to the caller, and `journal` may then be null.
        if (found == Journal::Found::none) continue;
        out.found = found;
        out.journal = std::move(journal);
        out.entry = e;
        // A drive with no default place now counts as elsewhere too, as there is nothing to
        // compare with.
        out.elsewhere = home.empty() || e.home != home;
        break;
    }
    return out;
}

// Fills neither `entries` nor `index_why`, so index_hint has nothing to say about its result.
// `elsewhere` stays false, because an entry must have this drive's home to be considered.
IndexedJournal find_given_journal(RunContext& asked, JournalStore& store, const std::vector<uint8_t>& boot) {
    IndexedJournal out;
    JournalIndexFile* index = asked.host.journal_index;
    if (!index || carries_a_mark(boot)) return out;
    std::string why;
    const std::string home = asked.host.drive.journal_path(static_cast<uint8_t>(asked.opt.drive_no), why);
    if (home.empty()) return out;
    const IndexRead read = read_index(*index);
    // Walked from the back, so the later of several fitting entries wins.
    for (auto it = read.entries.rbegin(); it != read.entries.rend(); ++it) {
        const IndexEntry& e = *it;
        if (e.state != IndexEntry::State::pending || !e.given || e.home != home || e.journal == home ||
            e.sector_size != boot.size()) continue;
        const std::vector<uint8_t> marked = marked_boot(boot, e.nonce);
        if (crc32c(marked.data(), marked.size()) != e.marked_boot_crc) continue;
        std::unique_ptr<Journal> journal;
        const Journal::Found found = Journal::open(store, e.journal, journal, out.why);
        if (found == Journal::Found::none) continue;
        out.found = found;
        out.journal = std::move(journal);
        out.entry = e;
        break;
    }
    return out;
}

// The texts start with "; " because they are appended to a sentence. The first entry alone
// decides, as both branches return; a state other than pending is reported as a run finished
// elsewhere.
std::string index_hint(const IndexedJournal& indexed, bool& finished_elsewhere) {
    finished_elsewhere = false;
    for (const IndexEntry& e : indexed.entries) {
        const std::string recorded = e.volume.empty() ? std::string() : " (recorded for " + e.volume + ")";
        if (e.state == IndexEntry::State::pending) return "; its journal was last at " + e.journal + recorded;
        finished_elsewhere = true;
        return "; its journal " + e.journal + recorded + " was removed when that run was finished on " +
               e.ended_on + ", so this volume holds the run as it was before then and cannot be finished any "
               "more: use the volume that was finished, or a backup";
    }
    // Reached only when there are no entries, so a problem with reading the index is not mentioned
    // once an entry was found.
    if (!indexed.index_why.empty()) return "; " + indexed.index_why;
    return {};
}

}  // namespace velk
