#include "host_journal/finish.h"

#include <memory>
#include <optional>

#include "disk/disk.h"
#include "run_journal.h"
#include "host_journal/dos_decorators.h"
#include "host_journal/indexed_journal.h"
#include "host_journal/journal.h"
#include "host_journal/journal_fit.h"
#include "host_journal/journaled_writes.h"
#include "host_journal/journal_identity.h"
#include "host_journal/table_watch.h"
#include "host_journal/run_journal_host.h"
#include "host_journal/run_boot.h"
#include "host_journal/volume_mark.h"
#include "dos_standins/conventional_memory.h"
#include "host_linux/device_identity.h"
#include "nested_run.h"
#include "platform/dos.h"
#include "platform/host_drive.h"
#include "platform/journal_store.h"

namespace velk {

namespace {

std::string letter_of(const RunContext& ctx) { return std::string(1, static_cast<char>('A' + ctx.opt.drive_no)) + ":"; }

// The finish speaks through the "velk: " lines of the run asked for, and
// tells what the run cut short would have told of the writes it carries out:
// the warnings of reads and writes that fail, each with the line after it.
class FinishConsole : public Console {
public:
    explicit FinishConsole(Console& user) : user_(user) {}
    void out(std::string_view) override {}
    void err(std::string_view text) override {
        for (std::string_view told : {"Warning : ", "Missing data , ", "Broken data , ", "Error : Can't write"})
            if (text.substr(0, told.size()) == told) {
                user_.err(text);
                return;
            }
    }

private:
    Console& user_;
};

// The keys of the run that was cut short: none, except the Esc and "y" that
// stopped its relocation, at the same path.
class ReplayKeyboard : public Keyboard {
public:
    ReplayKeyboard(bool aborted, uint32_t abort_poll) : aborted_(aborted), abort_poll_(abort_poll) {}
    bool key_waiting() override {
        if (!keys_.empty()) return true;
        if (aborted_ && ++polls_ == abort_poll_) keys_ = {'y', 27};
        return !keys_.empty();
    }
    int read_key() override {
        if (keys_.empty()) return -1;
        const int k = keys_.back();
        keys_.pop_back();
        return k;
    }
    void drop_typeahead() override {}
    bool from_script() const override { return true; }
    int peek_key() override { return keys_.empty() ? -1 : keys_.back(); }

private:
    bool aborted_;
    uint32_t abort_poll_;
    uint32_t polls_ = 0;
    std::vector<int> keys_;
};

// The finish carries the cut-short run to its end: a stop request does not
// stop it halfway (the next start would only finish it again); the
// interrupt is ignored, as it was before the move answered stop requests.
class FinishSignals : public SignalControl {
public:
    explicit FinishSignals(SignalControl& host) : host_(host) {}
    void ignore_interrupt() override { host_.ignore_interrupt(); }
    void hold_stop_requests() override { host_.ignore_interrupt(); }

private:
    SignalControl& host_;
};

std::string unproven_text(const std::string& path, const std::string& why) {
    return "the journal " + path + " belongs to another volume, or to this one as it was before a change made "
           "after the cut (" + why + "); not applied: nothing was written, and the journal is kept. If this is "
           "the volume of that run, put back a copy of it taken right after the cut, or keep both as they are; "
           "else start velk on that run's volume, or name this volume's own journal with --journal=PATH";
}

// On FAT32 the boot sector names the root directory where the run loaded it
// or where its plan moves it, the one place its write-back re-points it to;
// any other cluster was named after the cut, and a finish would overwrite
// it. Empty when it names one of those (or the volume is not FAT32).
std::string root_pointer_misfit(RunContext& ctx, const std::vector<uint8_t>& loaded_boot) {
    const uint32_t loaded = root_cluster_of(loaded_boot);
    if (loaded == 0) return {};
    std::vector<uint8_t> boot;
    if (!read_boot_sector(ctx, static_cast<uint16_t>(loaded_boot.size()), boot))
        return "drive " + letter_of(ctx) + " cannot be read";
    const std::vector<ClusterNo>& dest = ctx.tbl.dest_tbl;
    const ClusterNo planned = loaded < dest.size() && dest[loaded] >= 2 ? dest[loaded] : loaded;
    const uint32_t now = root_cluster_of(boot);
    if (now == loaded || now == planned) return {};
    return "sector 0 of drive " + letter_of(ctx) + " (its boot sector) names cluster " + std::to_string(now) +
           " as its root directory, which its run did not put there";
}

// The finish's hook: its relocation begins on the real drive, and only when
// the plan made from the journal's sectors is the plan the journal followed.
class ResumedJournal : public RunJournal {
public:
    ResumedJournal(Journal& journal, SnapshotDos& dos, const TableWatch& watch, RunContext& asked)
        : journal_(journal), dos_(dos), watch_(watch), asked_(asked) {}
    bool begin(RunContext& ctx) override {
        dos_.pass_through();
        // What the load taught the drive shadow came from the journal's
        // sectors, not from the drive as the cut left it.
        invalidate_drive_shadow(ctx);
        if (plan_checksum(ctx) != journal_.header().plan_crc) {
            say_journal(asked_, "the journal " + journal_.path() +
                                    " does not match the plan made from the sectors it holds; not applied");
            return false;
        }
        if (const std::string why = root_pointer_misfit(ctx, journal_.header().boot); !why.empty()) {
            say_journal(asked_, unproven_text(journal_.path(), why));
            refused_ = true;
            return false;
        }
        journal_.count_into(ctx.host.stats);
        journal_.watch_tables(&watch_);
        render_tables_for(ctx, journal_);
        // The mark goes on the boot sector as the run left it: on FAT32 its
        // root cluster may have been re-pointed already.
        std::vector<uint8_t> boot;
        if (!boot_as_left(ctx, journal_.header().boot, boot) ||
            !write_boot_sector(ctx, marked_boot(boot, journal_.header().nonce))) {
            say_journal(asked_, "cannot write the boot sector of drive " + letter_of(asked_) +
                                    "; the run is not finished, and the journal " + journal_.path() + " is kept");
            return false;
        }
        in_place_.emplace(ctx);
        writes_.emplace(*in_place_, journal_);
        ctx.journaled_writes = &*writes_;
        replay_.emplace(journal_.newest_group());
        ctx.replay = &*replay_;
        return true;
    }
    void complete(RunContext& ctx) override {
        ctx.journaled_writes = nullptr;
        ctx.replay = nullptr;
        if (ctx.xfer.stop != RelocationStop::none) {
            say_journal(asked_, relocation_stop_text(ctx, journal_));
            return;
        }
        disk_reset(ctx);
        finished_ = complete_journal(ctx, journal_);
        removed_ = finished_ && journal_.remove();
        if (removed_) index_journal_removed(asked_, journal_, true);
    }
    // Everything the journal held reached the drive.
    bool finished() const { return finished_; }
    bool removed() const { return removed_; }
    // The volume was found in a state its run could not have left.
    bool refused() const { return refused_; }

private:
    Journal& journal_;
    SnapshotDos& dos_;
    const TableWatch& watch_;
    RunContext& asked_;
    // The relocation's writes, with the journal over them, and its replay.
    std::optional<InPlaceWrites> in_place_;
    std::optional<JournaledWrites> writes_;
    std::optional<GroupReplay> replay_;
    bool finished_ = false;
    bool removed_ = false;
    bool refused_ = false;
};

// The journal is applied only to the volume it was written for, and only
// when every field of it fits the drive as it is opened now; the drive is
// read in its own sector size. `last` is the record a finish follows, null
// for a journal without one. `busy`: another program holds the drive.
// `unlike`: the volume is the journal's, but not in a state its run could
// have left (see journal_identity.h).
struct Proof {
    DriveShape shape;
    TablesNow tables;
    bool busy = false;
    bool unlike = false;
    std::string why;
};

// The drive as opened now, from its parameter block; a FAT32 volume's
// journal from the extended block, whose numbers are 32-bit.
bool shape_of_drive(RunContext& asked, const JournalHeader& h, const std::vector<uint8_t>& block, DriveShape& shape) {
    if (!names_root_cluster(h.boot)) return drive_shape_of(block, shape);
    ExtendedDpb extended;
    return asked.host.dos.get_extended_dpb(static_cast<uint8_t>(asked.opt.drive_no), extended) && extended.fat32() &&
           drive_shape_of(extended, shape);
}

// A block device names itself as it did when the journal was written (its
// serial, a loop device's backing file), where both times say; else why
// not. The contents are proven besides.
std::string device_misfit(RunContext& asked, const JournalHeader& h) {
    if (h.device_identity.empty()) return {};
    DeviceIdentity then, now;
    if (!DeviceIdentity::decode(h.device_identity, then)) return "the device it names cannot be read from it";
    const std::string kept = asked.host.drive.drive_identity(static_cast<uint8_t>(asked.opt.drive_no));
    if (kept.empty() || !DeviceIdentity::decode(kept, now) || same_device(then, now)) return {};
    return "it was written for the device with " + then.text() + ", and drive " + letter_of(asked) +
           " is the device with " + now.text();
}

bool same_volume(RunContext& asked, const Journal& j, const JournalRecord* last, Proof& proof) {
    const JournalHeader& h = j.header();
    const auto drive = static_cast<uint8_t>(asked.opt.drive_no);
    std::vector<uint8_t> block;
    if (!asked.host.dos.get_dpb(drive, block)) {
        // Another run may hold the drive and this journal be its own.
        proof.busy = asked.host.drive.drive_busy();
        proof.why = "drive " + letter_of(asked) + " holds no volume velk can read";
        return false;
    }
    if (!shape_of_drive(asked, h, block, proof.shape)) {
        proof.why = "drive " + letter_of(asked) + " holds no volume velk can read";
        return false;
    }
    proof.why = journal_misfit(h, last, proof.shape, letter_of(asked));
    if (proof.why.empty()) proof.why = device_misfit(asked, h);
    if (!proof.why.empty()) return false;
    std::vector<uint8_t> boot(proof.shape.sector_size);
    if (abs_disk_io(asked, OP_READ, drive, 0, 1, boot.data()) != 0) {
        proof.why = "drive " + letter_of(asked) + " cannot be read";
        return false;
    }
    // As loaded, or with its run's mark; on FAT32 naming the root cluster
    // its write-back may have moved the root to.
    if (boot_of_run(boot, h.boot, h.nonce, last && last->metadata_written) == RunBoot::foreign) {
        proof.why = "its boot sector is not the one of drive " + letter_of(asked);
        return false;
    }
    proof.why = unproven_state(asked, j, last, proof.shape, boot, proof.tables);
    proof.unlike = !proof.why.empty();
    return !proof.unlike;
}

bool journal_there(JournalStore& store, const std::string& path) {
    std::string why;
    return store.open_existing(path, why) || !why.empty();
}

// Another run holds the drive: its journal, if there is one, is its own and
// is neither read nor removed. Without one, the run asked for meets the
// drive as that run leaves it (refused, or read with a warning).
int leave_live_journal(RunContext& asked, JournalStore& store, const std::string& path) {
    if (!journal_there(store, path)) return 0;
    say_journal(asked, "the journal " + path + " is in use by a run of velk still under way on drive " +
                           letter_of(asked) + "; it is left as it is (run velk again when that run has ended)");
    return -1;
}

// Another program holds the drive (which, the drive cannot tell): a journal
// there may be of a run still under way, so it is left as it is too, and
// the holder is named.
int leave_journal_of_busy_drive(RunContext& asked, JournalStore& store, const std::string& path) {
    if (!journal_there(store, path)) return 0;
    say_journal(asked, "drive " + letter_of(asked) + " is in use by another program; the journal " + path +
                           ", which may be of a run still under way, is left as it is");
    const std::string holder = asked.host.drive.refusal_hint();
    if (!holder.empty()) say_journal(asked, holder);
    return -1;
}

}  // namespace

std::string journal_path_for(RunContext& ctx, std::string& why) {
    why.clear();
    if (!ctx.host_opt.journal_path.empty()) return ctx.host_opt.journal_path;
    return ctx.host.drive.journal_path(static_cast<uint8_t>(ctx.opt.drive_no), why);
}

std::string journal_path_for(RunContext& ctx) {
    std::string why;
    return journal_path_for(ctx, why);
}

namespace {

void say_mid_run_without_journal(RunContext& asked, const std::string& path, const std::vector<uint8_t>& boot,
                                 const IndexedJournal& indexed) {
    bool finished_elsewhere = false;
    const std::string hint = index_hint(indexed, finished_elsewhere);
    say_journal(asked, "drive " + letter_of(asked) + " was left in the middle of a run that was cut short (its "
                       "boot sector is marked " + oem_name(boot) + "), and no journal of that run is at " +
                       (path.empty() ? std::string("the drive's journal place") : path) + hint +
                       (finished_elsewhere ? std::string("; nothing was written")
                                           : ": start velk with --journal=PATH naming the journal; until then keep "
                                             "the volume as it is, copy it before anything else, and run no other "
                                             "tool on it"));
}

// A journal the index names for a volume that has moved or been copied
// since its run began is applied only when, besides the proof every finish
// makes, the volume bears that run's mark. Records written before records
// vouched for the tables cannot show the state of a volume whose run had
// begun to write them: such a journal is refused there.
bool proven_elsewhere(RunContext& asked, const Journal& journal, bool pending, const std::vector<uint8_t>& boot,
                      const IndexEntry& entry, std::string& why) {
    const JournalHeader& h = journal.header();
    const bool root_may_move = pending && journal.last().metadata_written;
    if (h.nonce != entry.nonce || boot_of_run(boot, h.boot, h.nonce, root_may_move) != RunBoot::marked) {
        why = "drive " + letter_of(asked) + " does not bear the mark of its run";
        return false;
    }
    // Records that vouch for the volume's tables have been proven against
    // it (journal_identity.h); older ones say nothing of them.
    if (pending && journal.last().metadata_written && !journal.last().vouches) {
        why = "its run had begun to write the FAT and the directories, so that this volume is the one it left "
              "cannot be shown";
        return false;
    }
    return true;
}

void say_not_proven_elsewhere(RunContext& asked, const std::string& path, const IndexEntry& entry,
                              const std::string& why) {
    say_journal(asked, "drive " + letter_of(asked) + " was left in the middle of a run that was cut short; the "
                       "index names its journal " + path + ", recorded for " +
                       (entry.volume.empty() ? entry.home : entry.volume) + ", but it is not applied here (" + why +
                       "): put the volume back at that place and start velk on it there; until then keep the "
                       "volume as it is, copy it before anything else, and run no other tool on it");
}

void say_damaged(RunContext& asked, const std::string& path, const std::string& why) {
    say_journal(asked, "the journal " + path + " is damaged (" + why + "); it is kept, and drive " +
                           letter_of(asked) + " may be in the middle of a run that was cut short: keep the "
                           "journal, copy the volume before anything else, and run no other tool on it");
}

// A journal whose run wrote nothing but, perhaps, its mark, which is taken
// back before the journal goes. A journal cut shorter than its slots on a
// volume that is marked may have held records: it stays.
int remove_unwritten(RunContext& asked, Journal& journal, const std::string& path, bool marked) {
    if (marked && journal.short_file()) {
        say_damaged(asked, path, "it is shorter than its slots, and the volume is marked as mid-run");
        return -1;
    }
    if (marked && !clear_mark(asked, journal)) return -1;
    if (!journal.remove()) {
        say_journal(asked, "cannot remove the journal " + path + " of a run that had not yet written to drive " +
                               letter_of(asked) + "; nothing was written (remove it, then start velk again)");
        return -1;
    }
    index_journal_removed(asked, journal, false);
    say_journal(asked, "removed the journal " + path + " of a run that had not yet written to drive " +
                           letter_of(asked));
    return 0;
}

}  // namespace

namespace {

// The drive's lock first: a journal found while it is held belongs to a run
// still under way, and one found under it to a run that has ended. False
// when the journal is not to be looked at; `result` then says how the run
// asked for goes on.
bool lock_before_journal(RunContext& asked, JournalStore& store, const std::string& path, int& result) {
    result = 0;
    switch (asked.host.drive.lock_drive(static_cast<uint8_t>(asked.opt.drive_no))) {
    case HostDrive::DriveLock::unavailable:
        // Unless the drive is busy, the run's own opening of it says why.
        if (asked.host.drive.drive_busy()) result = leave_journal_of_busy_drive(asked, store, path);
        return false;
    case HostDrive::DriveLock::held_by_run:
        result = leave_live_journal(asked, store, path);
        return false;
    case HostDrive::DriveLock::taken:
        break;
    }
    return true;
}

bool only_reads(const RunContext& asked) { return asked.read_only; }

// What is at the journal's place, told: 1 when it is a journal to be proven
// for this volume, else what finish_interrupted_run returns.
int weigh_found(RunContext& asked, Journal::Found found, const std::string& path, const std::string& why,
                bool marked, const std::vector<uint8_t>& boot, const IndexedJournal& indexed) {
    switch (found) {
    case Journal::Found::none:
        if (!marked) return 0;
        say_mid_run_without_journal(asked, path, boot, indexed);
        return -1;
    case Journal::Found::untrusted:
        say_journal(asked, "the journal " + path + " is not a file of your own (" + why +
                               "); it is left as it is and nothing was written (give the journal another place "
                               "with --journal=PATH, or move that away)");
        return -1;
    case Journal::Found::not_journal:
        say_journal(asked, path + " is not a journal of velk (it does not begin with an intact journal header); "
                               "it is left as it is and nothing was written (give the journal another place with "
                               "--journal=PATH, or move that file away)");
        return -1;
    case Journal::Found::damaged:
        say_damaged(asked, path, why);
        return -1;
    case Journal::Found::unreadable:
        say_journal(asked, "cannot read the journal " + path + ": " + why + "; drive " + letter_of(asked) +
                               " may be in the middle of a run that was cut short");
        return -1;
    case Journal::Found::unwritten:
        // A run that only reads leaves it to the next run that writes, which
        // opens the drive for that and can tell whose journal it is.
        return only_reads(asked) ? 0 : 1;
    case Journal::Found::pending:
        if (!only_reads(asked)) return 1;
        say_journal(asked, "drive " + letter_of(asked) + " is in the middle of a run that was cut short (journal " +
                               path + "); run velk on it without -d to finish that run first");
        return -1;
    }
    return -1;
}

void say_unproven(RunContext& asked, const std::string& path, const Proof& proof) {
    if (proof.busy) {
        say_journal(asked, "drive " + letter_of(asked) + " is in use by another program; the journal " + path +
                               ", which may be of a run still under way, is left as it is");
    } else if (proof.unlike) {
        say_journal(asked, unproven_text(path, proof.why));
    } else {
        say_journal(asked, "the journal " + path + " belongs to another volume (" + proof.why + "); not applied");
    }
}

// A copy of a volume whose run had written nothing but its mark: the copy's
// mark is taken back, and the journal stays for the volume it belongs to,
// which is then left as intact as this copy.
int unmark_copy(RunContext& asked, Journal& journal, const std::string& path, const IndexEntry& entry) {
    if (!clear_mark(asked, journal)) return -1;
    say_journal(asked, "drive " + letter_of(asked) + " bore the mark of a run that had not yet written to it; the "
                       "mark is taken back, and its journal " + path + " is left for " +
                       (entry.volume.empty() ? entry.home : entry.volume));
    return 0;
}

// The run had put everything on the drive and said so in its journal; only
// its mark, perhaps, is still to go, then the journal.
int finish_completed(RunContext& asked, Journal& journal, const std::string& path, bool marked) {
    if (marked && !clear_mark(asked, journal)) return -1;
    if (!journal.remove()) {
        say_journal(asked, "drive " + letter_of(asked) + " the run that was cut short is finished, but its journal " +
                               path + " could not be removed; remove it, then start velk again");
        return -1;
    }
    index_journal_removed(asked, journal, true);
    say_journal(asked, "removed the journal " + path + " of a run that had completed on drive " + letter_of(asked));
    return 0;
}

// The run that was cut short, carried out again from the sectors it loaded
// on the drive as proven, with its own switches and memory.
int replay_run(RunContext& asked, NestedRuns& runs, Journal& journal, const Proof& proof, const std::string& path) {
    say_journal(asked, "drive " + letter_of(asked) + " finishing the run that was cut short, from the journal " + path);
    const JournalHeader& h = journal.header();
    const JournalRecord& last = journal.last();
    FinishConsole console(asked.host.console);
    ReplayKeyboard keyboard(last.key.phase == PHASE_FINAL && last.aborted, last.paths);
    // The finish's own records say what the drive holds of the tables, from
    // what the proof found there on.
    TableWatch watch(asked.host.dos, asked.host.drive);
    if (!proof.tables.ranges.empty())
        watch.follow({.drive = static_cast<uint8_t>(asked.opt.drive_no),
                      .sector_size = proof.shape.sector_size,
                      .first_data = proof.shape.first_data,
                      .cluster_sectors = proof.shape.cluster_bytes / proof.shape.sector_size},
                     {proof.tables.ranges, proof.tables.crcs, {}});
    SnapshotDos dos(watch, h.snapshot, proof.shape.sector_size, root_cluster_of(h.boot));
    ParagraphAllocator conv(h.conv_paragraphs);
    FinishSignals signals(asked.host.signals);
    Platform p = platform_with(asked.host, {.console = &console,
                                            .keyboard = &keyboard,
                                            .dos = &dos,
                                            .drive = &watch,
                                            .conv = &conv,
                                            .signals = &signals});
    RunContext fin(p);
    fin.opt = h.opt;
    fin.opt.drive_no = asked.opt.drive_no;
    fin.opt.opt_auto = 1;  // it was confirmed when it began
    fin.opt.opt_info = 0;
    fin.opt.opt_dump = 0;
    fin.opt.opt_demo = 0;
    fin.pat = h.pat;
    fin.tuning = asked.tuning;
    fin.host_opt.zero_free = h.zero_free;
    fin.host_opt.journal_path = asked.host_opt.journal_path;
    ResumedJournal resumed(journal, dos, watch, asked);
    fin.run_journal = &resumed;

    // A failed final write is told as the run would have told it; whether
    // the run asked for goes on depends only on the journal.
    runs.replay_interrupted_run(fin);
    if (resumed.finished() && !resumed.removed()) {
        say_journal(asked, "drive " + letter_of(asked) + " the run that was cut short is finished, but its journal " +
                               path + " could not be removed; remove it, then start velk again");
        return -1;
    }
    if (resumed.refused()) return -1;
    if (!resumed.finished()) {
        say_journal(asked, "drive " + letter_of(asked) + " the run could not be finished; the journal " + path +
                               " is kept");
        return -1;
    }
    return 0;
}

}  // namespace

int finish_interrupted_run(RunContext& asked, NestedRuns& runs) {
    JournalStore* store = asked.host.journals;
    std::string path = journal_path_for(asked);
    const bool kept = store && !path.empty();
    int result = 0;
    if (kept && !lock_before_journal(asked, *store, path, result)) return result;
    std::unique_ptr<Journal> journal;
    std::string why;
    Journal::Found found = kept ? Journal::open(*store, path, journal, why) : Journal::Found::none;
    // What the volume says of itself: marked while a journaled run is under way.
    std::vector<uint8_t> boot;
    const bool marked = read_boot_sector(asked, 0, boot) && carries_a_mark(boot);
    // A marked volume whose journal is not at its place: moved or copied
    // since, or its journal put elsewhere with --journal=.
    IndexedJournal indexed;
    if (found == Journal::Found::none && store) {
        // Unmarked, only a run that writes looks: the journal it might find
        // is at most of a run whose mark was taken back.
        if (marked) indexed = find_indexed_journal(asked, *store, boot);
        else if (!asked.read_only) indexed = find_given_journal(asked, *store, boot);
        if (indexed.found != Journal::Found::none) {
            found = indexed.found;
            journal = std::move(indexed.journal);
            why = indexed.why;
            path = indexed.entry.journal;
        }
    }
    result = weigh_found(asked, found, path, why, marked, boot, indexed);
    if (result != 1) return result;
    const bool pending = found == Journal::Found::pending;
    Proof proof;
    if (!same_volume(asked, *journal, pending ? &journal->last() : nullptr, proof)) {
        say_unproven(asked, path, proof);
        return -1;
    }
    if (indexed.elsewhere && !proven_elsewhere(asked, *journal, pending, boot, indexed.entry, why)) {
        say_not_proven_elsewhere(asked, path, indexed.entry, why);
        return -1;
    }
    if (!pending && indexed.elsewhere) return unmark_copy(asked, *journal, path, indexed.entry);
    if (!pending) return remove_unwritten(asked, *journal, path, marked);
    if (journal->last().key.phase == PHASE_COMPLETE) return finish_completed(asked, *journal, path, marked);
    return replay_run(asked, runs, *journal, proof, path);
}

}  // namespace velk
