#pragma once
// A journal is outside input: a user's copy, a stale file, one left beside
// an image that was since replaced. Before any of its fields sizes a buffer,
// a loop or a read, each is held against the drive as it is opened now and
// against what a run ever writes.
#include <cstdint>
#include <string>
#include <vector>

#include "host_journal/journal_format.h"
#include "platform/extended_dpb.h"

namespace velk {

// The drive as opened, as far as a journal's fields must fit it.
struct DriveShape {
    uint16_t sector_size = 0;
    uint32_t cluster_bytes = 0;
    ClusterNo max_cluster = 0;
    uint32_t sectors = 0;  // up to the end of the last cluster
    uint32_t first_data = 0;  // cluster 2's first sector
};

// From a drive parameter block (the fields read are at the same places in
// the DOS 3 and DOS 4 layouts); false when it is too short or says nothing
// usable.
bool drive_shape_of(const std::vector<uint8_t>& dpb, DriveShape& shape);
// From the extended parameter block a FAT32 drive gives; false likewise.
bool drive_shape_of(const ExtendedDpb& dpb, DriveShape& shape);

// Why the journal cannot be one of this drive, for the user, after
// "belongs to another volume (": empty when every field fits. `drive` names
// the drive ("C:"); `last` is the record a finish would follow, or null.
std::string journal_misfit(const JournalHeader& h, const JournalRecord* last, const DriveShape& d,
                           const std::string& drive);

// Why the held contents a record of the fifth kind names cannot be read
// from a journal file of `file_size` bytes with header h: empty when there is
// one reference a held cluster, each to a whole cell of the held area inside
// the file, and the contents they add still fit a slot. Held before any of
// them sizes a read or a buffer.
std::string held_refs_misfit(const JournalRecord& r, const JournalHeader& h, uint64_t file_size);

}  // namespace velk
