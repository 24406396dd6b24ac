#pragma once
// Two views of the drive for the journal. ReadRecorder passes everything
// through and keeps what the run read before its first write: the sectors
// its plan was made from (on FAT32 each request once, as first answered: the
// answer a finish is given for it however often it asks). SnapshotDos hands those same answers back to a run
// that is being finished, until its relocation begins, so that it plans
// exactly as the run that was cut short; from then on it passes through.
// On FAT32 it also names the root directory's first cluster as that run
// loaded it: a write-back cut short may have re-pointed the boot sector.
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "host_journal/journal_format.h"
#include "platform/dos.h"

namespace velk {

class ForwardingDos : public DosServices {
public:
    explicit ForwardingDos(DosServices& inner) : inner_(inner) {}
    int major_version() override { return inner_.major_version(); }
    uint8_t current_drive() override { return inner_.current_drive(); }
    bool get_dpb(uint8_t drive, std::vector<uint8_t>& block) override { return inner_.get_dpb(drive, block); }
    bool get_extended_dpb(uint8_t drive, ExtendedDpb& params) override {
        return inner_.get_extended_dpb(drive, params);
    }
    int abs_read(uint8_t drive, uint32_t first, uint16_t count, uint8_t* buf) override {
        return inner_.abs_read(drive, first, count, buf);
    }
    int abs_write(uint8_t drive, uint32_t first, uint16_t count, const uint8_t* buf) override {
        return inner_.abs_write(drive, first, count, buf);
    }
    void disk_reset() override { inner_.disk_reset(); }

protected:
    DosServices& inner_;
};

class ReadRecorder : public ForwardingDos {
public:
    using ForwardingDos::ForwardingDos;
    void start() { recording_ = true; }
    // What was read since start(); recording stops.
    std::vector<SnapshotRead> take() {
        recording_ = false;
        asked_.clear();
        return std::move(reads_);
    }
    int abs_read(uint8_t drive, uint32_t first, uint16_t count, uint8_t* buf) override;
    // The parameter block gives the sector size the reads are counted in.
    bool get_dpb(uint8_t drive, std::vector<uint8_t>& block) override;
    // Only a FAT32 drive's parameters come from the extended block.
    bool get_extended_dpb(uint8_t drive, ExtendedDpb& params) override;

private:
    bool recording_ = false;
    uint16_t sector_size_ = 512;
    // A FAT32 run counts its directories before it loads them: a request
    // asked again is kept once (the FAT12 and FAT16 journals keep every
    // read, as they always have).
    bool once_ = false;
    std::vector<SnapshotRead> reads_;
    std::set<std::pair<uint32_t, uint16_t>> asked_;  // (first, count) of each read kept
};

class SnapshotDos : public ForwardingDos {
public:
    // `loaded_root`: the root cluster the run loaded (0: not FAT32).
    SnapshotDos(DosServices& inner, const std::vector<SnapshotRead>& snapshot, uint16_t sector_size,
                uint32_t loaded_root = 0);
    void pass_through() { serving_ = false; }
    int abs_read(uint8_t drive, uint32_t first, uint16_t count, uint8_t* buf) override;
    bool get_extended_dpb(uint8_t drive, ExtendedDpb& params) override;

private:
    std::map<std::pair<uint32_t, uint16_t>, const SnapshotRead*> by_request_;
    uint16_t sector_size_;
    uint32_t loaded_root_;
    bool serving_ = true;
};

}  // namespace velk
