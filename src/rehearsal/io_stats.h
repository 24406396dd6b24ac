#pragma once
// Named counters of what a run asked of the drive, for measuring; any layer
// may add its own names. VELK_IO_STATS=PATH has them written to PATH as one
// JSON object when the process ends.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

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

private:
    std::string path_;
    IoStats stats_;
};

}  // namespace velk
