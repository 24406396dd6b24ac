#pragma once
// Named counters of what a run asked of the drive, for measuring; any layer
// may add its own names. VELK_IO_STATS=PATH has them written to PATH as one
// JSON object when the process ends. The drive's requests are counted by a
// decorator of each open volume (CountedVolume), the move's checkpoints and
// batches by the move meter (IoStatsMeter).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host_linux/sector_volume.h"
#include "platform/move_meter.h"

namespace velk {

class IoStats {
public:
    // The drive and checkpoint counters are always present, 0 when nothing
    // was counted, so a reader finds every name in every file.
    IoStats();
    void add(std::string_view name, uint64_t amount = 1);
    // Keeps the largest value seen (a peak).
    void max(std::string_view name, uint64_t value);
    uint64_t get(std::string_view name) const;
    // {"name": value, ...} in name order, one line.
    std::string json() const;

private:
    std::map<std::string, uint64_t, std::less<>> counters_;
};

// Counts every request that reaches the volume below it into the stats the
// pointer names when the request is made (reads, writes, discards, flushes
// and their bytes); null counts nothing.
class CountedVolume : public SectorVolume {
public:
    CountedVolume(std::unique_ptr<SectorVolume> inner, IoStats* const& stats)
        : inner_(std::move(inner)), stats_(stats) {}
    uint16_t sector_size() const override { return inner_->sector_size(); }
    uint32_t sector_count() const override { return inner_->sector_count(); }
    int read(uint32_t first, uint16_t count, uint8_t* buf) override;
    int write(uint32_t first, uint16_t count, const uint8_t* buf) override;
    int write_pieces(uint32_t first, uint16_t count, const uint8_t* const* pieces, size_t piece_count,
                     size_t piece_bytes) override;
    bool flush() override;
    int read_uncached(uint32_t first, uint16_t count, uint8_t* buf) override;
    int discard(uint32_t first, uint32_t count) override;

private:
    void count(const char* requests, const char* bytes, uint64_t sectors);
    std::unique_ptr<SectorVolume> inner_;
    IoStats* const& stats_;
};

// The move's moments as counters: "checkpoints", the drive's writes and
// flushes made while a checkpoint's requests are under way
// ("checkpoint_writes", "checkpoint_flushes"), and "region_batches" with
// their "region_phases".
class IoStatsMeter : public MoveMeter {
public:
    explicit IoStatsMeter(IoStats& stats) : stats_(stats) {}
    void checkpoint_taken() override;
    void checkpoint_io_begins() override;
    void checkpoint_io_ends() override;
    void region_planned(size_t phases) override;

private:
    IoStats& stats_;
    uint64_t writes_before_ = 0;
    uint64_t flushes_before_ = 0;
};

// Owns the run's counters and, when VELK_IO_STATS names a path, writes them
// there when it goes out of scope, so every way out of main leaves the file.
class IoStatsFile {
public:
    explicit IoStatsFile(std::string path) : path_(std::move(path)) {}
    ~IoStatsFile();
    IoStatsFile(const IoStatsFile&) = delete;
    IoStatsFile& operator=(const IoStatsFile&) = delete;
    IoStats& stats() { return stats_; }
    // Null when no file is asked for: nothing is counted then.
    IoStats* active() { return path_.empty() ? nullptr : &stats_; }
    MoveMeter* meter() { return path_.empty() ? nullptr : &meter_; }

private:
    std::string path_;
    IoStats stats_;
    IoStatsMeter meter_{stats_};
};

}  // namespace velk
