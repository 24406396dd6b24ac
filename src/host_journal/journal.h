#pragma once
// The journal of one run that writes: its header, then one record per write
// group, each durable before the group's first write reaches the drive. On
// the next start the same object reads it back and hands a finishing run
// the newest group it recorded, which the run's replay turns into what the
// drive already holds (relocate/group_replay.h).
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "host_journal/held_area.h"
#include "host_journal/journal_format.h"
#include "host_journal/table_watch.h"
#include "rehearsal/io_stats.h"
#include "platform/journal_store.h"
#include "relocate/group_replay.h"
#include "relocate/write_group.h"

namespace velk {

class Journal {
public:
    // A new journal: the header is durable when this returns non-null.
    static std::unique_ptr<Journal> create(JournalStore& store, const std::string& path,
                                           JournalHeader header, std::string& why);

    enum class Found {
        none,         // no journal at path
        unwritten,    // its run never wrote to the drive (no whole record)
        pending,      // a run was cut short after it began writing
        unreadable,   // it exists but cannot be opened or read
        untrusted,    // what is there is no file of the user's own (`why` says what it is)
        not_journal,  // a file of the user's own without an intact journal header
        damaged       // a journal that fails its checks where a cut cannot explain it (`why`: where)
    };
    static Found open(JournalStore& store, const std::string& path, std::unique_ptr<Journal>& out,
                      std::string& why);

    // For unwritten: the file is shorter than its slots, as when its run
    // was cut before it reached its whole length (and so before any write
    // to the drive), or when it was cut short later.
    bool short_file() const { return short_file_; }
    const JournalHeader& header() const { return header_; }
    const JournalRecord& last() const { return last_; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    bool remove();
    // Where the journal's writes, flushes and peak size are counted; null: nowhere.
    void count_into(IoStats* stats);
    // What the drive holds of the tables, for every record from now on.
    void watch_tables(const TableWatch* watch) { watch_ = watch; }
    // Renders, without sending them, the sectors a checkpoint or the final
    // write-back sends now; its records then say which sectors it changes.
    using TableRenderer = std::function<bool(SectorCapture& rendered)>;
    void render_tables_with(TableRenderer render) { render_ = std::move(render); }
    // Everything of the run is on the drive, the volume's mark not yet
    // cleared: a finish that finds this record has nothing left to write.
    bool log_complete();
    // The checkpoints gathered into the batch whose last phase was recorded
    // last are about to be written: what they change of the tables is made
    // durable first, behind that record (see JournalRecord::annexed). False:
    // it cannot be written, and neither may they.
    bool log_tables_after(const SectorCapture& rendered);

    // For a pending journal: its newest record as the group a finish
    // replays, its contents in this journal's copy.
    RecordedGroup newest_group() const;

    // A group's record, durable when this returns true; false: it cannot be
    // written (error() says why), and nothing of the group may reach the
    // drive. The writes go through JournaledWrites (journaled_writes.h).
    bool log_batch(const BatchImage& image);
    bool log_checkpoint(uint32_t steps);
    bool log_final(uint32_t steps, uint32_t paths, bool aborted);
    // The records from now on say that the FAT may have been written (a
    // batch with checkpoints gathered into it): a finish no longer finds the
    // FAT that the run loaded.
    void metadata_follows() { metadata_written_ = true; }
    // Noted in every later record: a write of the group being carried out
    // failed; the content whose write to c failed was written to `replacement`.
    void write_failed(ClusterNo c) { failed_.insert(c); }
    void replaced(ClusterNo c, ClusterNo replacement) { replaced_[c] = replacement; }

private:
    Journal(JournalStore& store, std::string path, std::unique_ptr<JournalFile> file)
        : store_(store), path_(std::move(path)), file_(std::move(file)) {}
    Found read_records(bool legacy, std::string& why);
    bool commit(uint64_t at, const Commit& c);
    bool append(JournalRecord& rec, const uint8_t* contents = nullptr, size_t contents_len = 0);
    bool append(JournalRecord& rec, const std::vector<const uint8_t*>& pieces, size_t piece_len);
    template <typename Encode, typename WriteContents>
    bool append_framed(JournalRecord& rec, size_t contents_len, Encode&& encode, WriteContents&& write_contents);
    void counted_write(uint64_t end, uint64_t bytes, bool flushed = true);
    // A FAT32 phase's held contents, named in its record by their cells in
    // the held area; `contents`: the record's destinations' alone.
    bool log_held_at(JournalRecord& rec, const BatchImage& image, std::vector<const uint8_t*>& contents);

    JournalStore& store_;
    std::string path_;
    std::unique_ptr<JournalFile> file_;
    JournalHeader header_;
    JournalRecord last_;
    std::set<ClusterNo> failed_;
    std::map<ClusterNo, ClusterNo> replaced_;
    uint64_t next_seq_ = 0;
    bool metadata_written_ = false;
    bool wide_records_ = false;  // records of the fourth kind (FAT32)
    uint64_t peak_ = 0;
    uint64_t writes_ = 0;
    uint64_t flushes_ = 0;
    uint64_t bytes_ = 0;
    std::string error_;
    IoStats* stats_ = nullptr;
    bool short_file_ = false;
    HeldArea held_;
    const TableWatch* watch_ = nullptr;
    TableRenderer render_;
    // A checkpoint's or the final write-back's part of its record.
    void note_tables_after(JournalRecord& rec);
    // Where the annex of the newest record goes, once it is durable.
    void expect_annex(const JournalRecord& rec, uint64_t at);
    bool annex_pending_ = false;
    uint64_t annex_at_ = 0;
    uint64_t annex_seq_ = 0;
};

// The size of a slot that holds any record of a run whose batches hold up to
// `capacity` clusters of `cluster_bytes` bytes, in records of the fourth kind
// when `wide` (a FAT32 volume's).
uint64_t journal_slot_size(uint32_t capacity, uint32_t cluster_bytes, uint64_t watch_bytes = 0, bool wide = false);

}  // namespace velk
