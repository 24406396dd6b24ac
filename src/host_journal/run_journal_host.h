#pragma once
// The journal of the run that was asked for: begun right before its first
// write to the drive, removed once everything has reached the drive.
#include <memory>
#include <string>

#include "run_journal.h"
#include "host_journal/dos_decorators.h"
#include "host_journal/journal.h"
#include "host_journal/journaled_writes.h"
#include "host_journal/table_watch.h"
#include "relocate/in_place_writes.h"

namespace velk {

class NewRunJournal : public RunJournal {
public:
    NewRunJournal(JournalStore& store, ReadRecorder& recorder, TableWatch& watch, std::string path,
                  uint32_t conv_paragraphs)
        : store_(store), recorder_(recorder), watch_(watch), path_(std::move(path)), conv_paragraphs_(conv_paragraphs) {}
    bool begin(RunContext& ctx) override;
    void complete(RunContext& ctx) override;
    const Journal* journal() const { return journal_.get(); }

private:
    JournalStore& store_;
    ReadRecorder& recorder_;
    TableWatch& watch_;
    std::string path_;
    uint32_t conv_paragraphs_;
    std::unique_ptr<Journal> journal_;
    // The relocation's writes, with the journal over them.
    std::unique_ptr<InPlaceWrites> in_place_;
    std::unique_ptr<JournaledWrites> writes_;
};

// What identifies the run's volume and plan, taken from the drive and the
// tables right before the first write.
uint32_t plan_checksum(const RunContext& ctx);
bool fat_checksum(RunContext& ctx, uint16_t sector_size, uint32_t first, uint32_t sectors, uint32_t& crc);

// Why the relocation of a journaled run stopped short (ctx.xfer.stop), for
// the user, without the "velk: ".
std::string relocation_stop_text(const RunContext& ctx, const Journal& journal);

// The sectors of the volume's tables that every record vouches for: FAT
// copy 1, the root directory, then the further FAT copies; on FAT32 (no
// fixed root) the backup boot sector last.
std::vector<SectorRange> table_ranges(const DriveParams& d, const Fat32Drive& f);
// Has `watch` follow, from now on, the tables and directories of the run's
// volume (watched_sectors.h), learnt from `loaded` (the run's reads before
// its first write) and the drive, as many sectors as a record of the run's
// kind holds (`wide`: a FAT32 volume's). False when FAT copy 1 or the root
// directory cannot be read.
bool watch_run(RunContext& ctx, const std::vector<SnapshotRead>& loaded, bool wide, TableWatch& watch);

// Has the journal's checkpoint and final records say which table sectors
// they change, rendered from ctx's tables when each is written.
void render_tables_for(RunContext& ctx, Journal& journal);

// Everything of the run is on the drive: a record says so before the mark
// is cleared, and the journal goes once it is. False (said) when the journal
// must stay.
bool complete_journal(RunContext& ctx, Journal& journal);

// A "velk: " line about the journal at `path`, to standard error.
void say_journal(RunContext& ctx, const std::string& text);

// Once everything else is on the drive: the boot sector as the run loaded it,
// so the volume no longer says it is mid-run. False (said) when it cannot be
// written: the journal must then stay.
bool clear_mark(RunContext& ctx, const Journal& journal);

}  // namespace velk
