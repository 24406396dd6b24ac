#pragma once
// What the drive holds of the volume's tables (FAT copy 1 and the root
// directory), sector by sector, as a checksum each: learnt from the drive
// once, then followed through every write that passes this view of the
// drive. The journal puts it in every record, so that a finish can tell a
// volume its run could have left from one changed after the cut or another
// volume.
#include <cstdint>
#include <vector>

#include "host_journal/dos_decorators.h"
#include "host_journal/journal_format.h"
#include "state/sector_capture.h"

namespace velk {

class TableWatch : public ForwardingDos {
public:
    using ForwardingDos::ForwardingDos;

    // From now on the sectors of `ranges` on `drive` are followed, `crcs`
    // (one per sector, range by range) being what the drive holds now.
    void follow(uint8_t drive, uint16_t sector_size, std::vector<SectorRange> ranges, std::vector<uint32_t> crcs);
    // Reads the sectors of `ranges` from the drive and follows them; false
    // when one cannot be read.
    bool learn(uint8_t drive, uint16_t sector_size, std::vector<SectorRange> ranges);
    bool following() const { return !ranges_.empty(); }
    // The record's view of the tables as the drive holds them now.
    void describe(JournalRecord& rec) const;
    // Of the sectors a write-back would send (rendered, not sent), those it
    // changes: each one's index into the record's checksums, and its checksum.
    std::vector<std::pair<uint32_t, uint32_t>> changes(const SectorCapture& rendered) const;

    // The tables are written through the DOS only: the host's piece-wise
    // writes and clears (host_drive.h) reach clusters alone.
    int abs_write(uint8_t drive, uint32_t first, uint16_t count, const uint8_t* buf) override;

private:
    // The index of sector s into crcs_, or -1 when it is not followed.
    int64_t index_of(uint32_t s) const;
    // The request [first, first + count) reached the drive (`ok`) with the
    // bytes `sector_at` gives, or failed and left them unknown.
    template <typename SectorAt>
    void note(uint8_t drive, uint32_t first, uint32_t count, bool ok, SectorAt&& sector_at);
    void relearn(uint32_t s, size_t k);

    uint8_t drive_ = 0;
    uint16_t sector_size_ = 0;
    std::vector<SectorRange> ranges_;
    std::vector<uint32_t> crcs_;
    std::vector<uint8_t> unknown_;
};

}  // namespace velk
