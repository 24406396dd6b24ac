#pragma once
// What the drive holds of the volume's tables and directories (every FAT
// copy, the root directory, the clusters of every directory the run loaded
// and the clusters they move to), sector by sector, as a checksum each:
// learnt once, then followed through every write that passes this view of
// the drive, as the DOS sees it and as the host's piece-wise writes and
// clears reach it. The journal puts it in every record, so that a finish can
// tell a volume its run could have left from one changed after the cut or
// another volume.
#include <cstdint>
#include <utility>
#include <vector>

#include "host_journal/dos_decorators.h"
#include "host_journal/journal_format.h"
#include "platform/host_drive.h"
#include "state/sector_capture.h"

namespace velk {

// Where the followed sectors lie: the drive, its sector size, and how its
// clusters map to sectors (for the clusters a data batch writes).
struct WatchedDrive {
    uint8_t drive = 0;
    uint16_t sector_size = 0;
    uint32_t first_data = 0;       // cluster 2's first sector
    uint32_t cluster_sectors = 0;  // 0: clusters are not mapped
};

// The sectors to follow, each one's checksum, and which of them the drive's
// content is not known of (not read, or unreadable).
struct WatchedSectors {
    std::vector<SectorRange> ranges;
    std::vector<uint32_t> crcs;
    std::vector<uint8_t> unknown;
};

class TableWatch : public ForwardingDos, public HostDrive {
public:
    TableWatch(DosServices& dos, HostDrive& drive) : ForwardingDos(dos), drive_(drive) {}

    // From now on the sectors of `w` on `at` are followed, its checksums
    // being what the drive holds now (an empty `unknown`: all known).
    void follow(const WatchedDrive& at, WatchedSectors w);
    bool following() const { return !sectors_.ranges.empty(); }
    uint64_t sector_count() const { return sectors_.crcs.size(); }
    uint64_t range_count() const { return sectors_.ranges.size(); }
    // The record's view of the followed sectors as the drive holds them now.
    void describe(JournalRecord& rec) const;
    // Of the sectors a write-back would send (rendered, not sent), those it
    // changes: each one's index into the record's checksums, and its checksum.
    std::vector<std::pair<uint32_t, uint32_t>> changes(const SectorCapture& rendered) const;
    // Likewise for the clusters a data batch will write, each with its
    // content (null: not written).
    std::vector<std::pair<uint32_t, uint32_t>> changes(const std::vector<ClusterNo>& clusters,
                                                       const std::vector<const uint8_t*>& contents) const;

    // The DOS's writes.
    int abs_write(uint8_t drive, uint32_t first, uint16_t count, const uint8_t* buf) override;

    // The host's: passed through, the piece-wise writes and clears followed.
    void map_drive(char letter, const std::string& path) override { drive_.map_drive(letter, path); }
    void set_read_only(bool read_only) override { drive_.set_read_only(read_only); }
    DriveLock lock_drive(uint8_t drive) override { return drive_.lock_drive(drive); }
    std::string last_error() const override { return drive_.last_error(); }
    bool drive_busy() const override { return drive_.drive_busy(); }
    std::string refusal_hint() const override { return drive_.refusal_hint(); }
    std::string take_open_warning() override { return drive_.take_open_warning(); }
    bool volume_place(uint8_t drive, std::string& path, uint64_t& offset) override {
        return drive_.volume_place(drive, path, offset);
    }
    std::string drive_identity(uint8_t drive) override { return drive_.drive_identity(drive); }
    std::string journal_path(uint8_t drive, std::string& why) override { return drive_.journal_path(drive, why); }
    bool journal_place_unknown() const override { return drive_.journal_place_unknown(); }
    int read_uncached(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) override {
        return drive_.read_uncached(drive, first_sector, count, buf);
    }
    int write_pieces(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* const* pieces,
                     size_t piece_count, size_t piece_bytes) override;
    int discard_sectors(uint8_t drive, uint32_t first_sector, uint32_t count, uint16_t sector_bytes) override;

private:
    // The index of sector s into the checksums, or -1 when it is not followed.
    int64_t index_of(uint32_t s) const;
    // The request [first, first + count) reached the drive (`ok`) with the
    // bytes `sector_at` gives, or failed and left them unknown.
    template <typename SectorAt>
    void note(uint8_t drive, uint32_t first, uint32_t count, bool ok, SectorAt&& sector_at);
    void relearn(uint32_t s, size_t k);

    HostDrive& drive_;
    WatchedDrive at_;
    WatchedSectors sectors_;
    // The ranges by first sector, each with its first index: (first, range).
    std::vector<std::pair<uint32_t, size_t>> by_first_;
    std::vector<uint64_t> base_;
};

}  // namespace velk
