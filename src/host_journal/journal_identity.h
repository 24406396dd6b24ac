#pragma once
// A journal is applied only to the volume its run wrote, and only when that
// volume is, sector for sector as far as the journal vouches for it, in a
// state the run could have left: the boot sector as loaded or with the run's
// mark (the mark is required once a record of the third kind exists, since
// the run put it on before its first group); until a checkpoint or the final
// write-back began, FAT copy 1 as loaded; the tables' sectors (FAT copy 1,
// the root directory) as the newest record says the drive held them when its
// group began, except those that group itself writes; and every content the
// finish will read again from the volume as the run read it.
#include <cstdint>
#include <string>
#include <vector>

#include "host_journal/journal.h"
#include "host_journal/journal_fit.h"
#include "run_context.h"

namespace velk {

// What the drive holds of the newest record's table sectors, for a finish
// that goes on to write records of its own.
struct TablesNow {
    std::vector<SectorRange> ranges;
    std::vector<uint32_t> crcs;
};

// Empty when the drive's volume is in a state the journal's run could have
// left; else why not, for the user. `boot` is the drive's first sector as
// read now; `last` the record a finish would follow (null: none). Reads the
// drive; writes nothing.
std::string unproven_state(RunContext& asked, const Journal& j, const JournalRecord* last, const DriveShape& shape,
                           const std::vector<uint8_t>& boot, TablesNow& now);

}  // namespace velk
