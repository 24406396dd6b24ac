#pragma once
// A FAT volume as the disk services see it: sectors numbered from the
// volume's first sector, every transfer bounded to the volume, and an
// optional fault-injecting layer for tests and rehearsals.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host_linux/block_device.h"

namespace velk {

class SectorVolume {
public:
    virtual ~SectorVolume() = default;
    virtual uint16_t sector_size() const = 0;
    virtual uint32_t sector_count() const = 0;
    // 0 on success, -1 on failure, like the DOS services.
    virtual int read(uint32_t first, uint16_t count, uint8_t* buf) = 0;
    virtual int write(uint32_t first, uint16_t count, const uint8_t* buf) = 0;
    // The `count` sectors from `piece_count` pieces of `piece_bytes` each. By
    // default gathered into one buffer and written as one request, so every
    // layer that judges a write (faults, the power cut) sees it whole.
    virtual int write_pieces(uint32_t first, uint16_t count, const uint8_t* const* pieces, size_t piece_count,
                             size_t piece_bytes);
    virtual bool flush() = 0;
    // Read-back for verification, past the host's cache.
    virtual int read_uncached(uint32_t first, uint16_t count, uint8_t* buf) { return read(first, count, buf); }
    // Clears `count` sectors so that they read as zeros: 0 or -1. The default
    // writes zero sectors; a volume over a device that can punch holes does
    // that instead. A failure may leave part of the range cleared.
    virtual int discard(uint32_t first, uint32_t count);
};

// `sector_count` sectors of `sector_size` bytes from byte `base` of a device.
// A transfer that reaches past the last sector fails before any byte moves.
class BoundedVolume : public SectorVolume {
public:
    BoundedVolume(std::unique_ptr<BlockDevice> dev, uint64_t base, uint16_t sector_size,
                  uint32_t sector_count)
        : dev_(std::move(dev)), base_(base), sector_size_(sector_size), count_(sector_count) {}
    uint16_t sector_size() const override { return sector_size_; }
    uint32_t sector_count() const override { return count_; }
    int read(uint32_t first, uint16_t count, uint8_t* buf) override;
    int write(uint32_t first, uint16_t count, const uint8_t* buf) override;
    int write_pieces(uint32_t first, uint16_t count, const uint8_t* const* pieces, size_t piece_count,
                     size_t piece_bytes) override;
    bool flush() override { return dev_->flush(); }
    int read_uncached(uint32_t first, uint16_t count, uint8_t* buf) override;
    // Punches a hole where the device can, else writes zeros; bounded like a
    // write.
    int discard(uint32_t first, uint32_t count) override;

private:
    bool inside(uint32_t first, uint32_t count) const {
        return static_cast<uint64_t>(first) + count <= count_;
    }
    std::unique_ptr<BlockDevice> dev_;
    uint64_t base_;
    uint16_t sector_size_;
    uint32_t count_;
};

// "N:INT", "N:TERM" or "N:HUP", N at least 1: the VELK_RAISE_AT setting.
bool parse_raise_at(const std::string& text, uint64_t& at, int& signal);

// Sector sets parsed from "5,7,10-12" (inclusive ranges, volume-relative).
class SectorSet {
public:
    // False on a malformed list; the set is then empty.
    bool parse(const std::string& text);
    void add(uint32_t first, uint32_t last) { ranges_.emplace_back(first, last); }
    bool touches(uint32_t first, uint16_t count) const;
    // The same for a span longer than one transfer (a discard).
    bool touches_span(uint32_t first, uint32_t count) const;
    bool contains(uint32_t s) const { return touches(s, 1); }
    bool empty() const { return ranges_.empty(); }

private:
    std::vector<std::pair<uint32_t, uint32_t>> ranges_;
};

struct FaultPlan {
    SectorSet fail_read;   // the read reports failure
    SectorSet fail_write;  // the write reports failure and changes nothing
    SectorSet flaky_read;  // the read succeeds but its listed sectors differ each time
    SectorSet lost_write;  // the write reports success; these sectors keep their bytes
    // At the signal_at-th write request the process sends itself `signal`
    // before the write is carried out: a stop request at a known point.
    uint64_t signal_at = 0;
    int signal = 0;
    bool empty() const {
        return fail_read.empty() && fail_write.empty() && flaky_read.empty() && lost_write.empty() &&
               signal_at == 0;
    }
};

class FaultyVolume : public SectorVolume {
public:
    FaultyVolume(std::unique_ptr<SectorVolume> inner, FaultPlan plan)
        : inner_(std::move(inner)), plan_(std::move(plan)) {}
    uint16_t sector_size() const override { return inner_->sector_size(); }
    uint32_t sector_count() const override { return inner_->sector_count(); }
    int read(uint32_t first, uint16_t count, uint8_t* buf) override;
    int write(uint32_t first, uint16_t count, const uint8_t* buf) override;
    bool flush() override { return inner_->flush(); }
    int read_uncached(uint32_t first, uint16_t count, uint8_t* buf) override;
    // A discard is a write of zeros: the write faults apply to it.
    int discard(uint32_t first, uint32_t count) override;

private:
    int read_faulty(bool uncached, uint32_t first, uint16_t count, uint8_t* buf);
    std::unique_ptr<SectorVolume> inner_;
    FaultPlan plan_;
    uint32_t flaky_round_ = 0;
    uint64_t writes_ = 0;
};

}  // namespace velk
