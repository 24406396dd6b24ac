#include "rehearsal/io_stats.h"

#include <cstdio>
#include <memory>

namespace velk {

IoStats::IoStats() {
    for (const char* name : {"drive_reads", "drive_writes", "drive_flushes", "drive_read_bytes",
                             "drive_write_bytes", "checkpoints", "checkpoint_writes",
                             "checkpoint_flushes"})
        counters_.emplace(name, 0);
}

void IoStats::add(std::string_view name, uint64_t amount) {
    auto it = counters_.find(name);
    if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
    it->second += amount;
}

void IoStats::max(std::string_view name, uint64_t value) {
    auto it = counters_.find(name);
    if (it == counters_.end()) it = counters_.emplace(std::string(name), 0).first;
    if (value > it->second) it->second = value;
}

uint64_t IoStats::get(std::string_view name) const {
    const auto it = counters_.find(name);
    return it == counters_.end() ? 0 : it->second;
}

std::string IoStats::json() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : counters_) {
        if (!first) out += ", ";
        first = false;
        // Names are plain identifiers chosen by the program: nothing to escape.
        out += "\"" + name + "\": " + std::to_string(value);
    }
    return out + "}\n";
}

IoStatsFile::~IoStatsFile() {
    if (path_.empty()) return;
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path_.c_str(), "w"));
    const std::string text = stats_.json();
    bool ok = file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    if (file) ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) std::fprintf(stderr, "velk: can't write the I/O counters to %s\n", path_.c_str());
}

}  // namespace velk
