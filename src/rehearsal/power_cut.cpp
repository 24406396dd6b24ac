/*
 * Decides at which request the simulated power fails, and keeps the unflushed sectors that are at
 * risk then. Each HeldSectors enlists itself when built and delists when destroyed, so the
 * PowerCut must outlive it. At the failure the PowerCut goes through the enlisted caches and lets
 * a random part of each reach its medium through put.
 */
#include "rehearsal/power_cut.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace velk {

namespace {

// Accepts digits only: from_chars takes no sign or leading space for an unsigned value and reports
// overflow, and the end check refuses trailing text such as "12x".
bool parse_decimal(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

bool parse_power_cut(const std::string& text, PowerCutSetting& setting, std::string& error) {
    error.clear();
    const std::string_view all(text);
    const size_t colon = all.find(':');
    PowerCutSetting parsed;
    // "7:42" gives cut_at 7 and seed 42, "7" keeps the default seed 1, while "0" and "7:" are
    // refused. The caller's setting changes only on success.
    const bool ok = parse_decimal(all.substr(0, colon), parsed.cut_at) && parsed.cut_at >= 1 &&
                    (colon == std::string_view::npos || parse_decimal(all.substr(colon + 1), parsed.seed));
    if (!ok) {
        error = "VELK_POWER_CUT must be N or N:SEED, decimal numbers with N at least 1";
        return false;
    }
    setting = parsed;
    return true;
}

HeldSectors::HeldSectors(PowerCut& cut, uint32_t sector_bytes) : cut_(cut), sector_bytes_(sector_bytes) {
    cut_.enlist(this);
}

// Runs after the derived destructor, when the derived put is gone, so a derived class that wants
// its sectors written must call write_back in its own destructor.
HeldSectors::~HeldSectors() { cut_.delist(this); }

const std::vector<uint8_t>* HeldSectors::find(uint64_t sector) const {
    auto it = held_.find(sector);
    return it == held_.end() ? nullptr : &it->second;
}

std::vector<uint8_t>& HeldSectors::hold(uint64_t sector) {
    std::vector<uint8_t>& bytes = held_[sector];
    if (bytes.empty()) bytes.assign(sector_bytes_, 0);
    return bytes;
}

void HeldSectors::drop_range(uint64_t first, uint64_t end) {
    // An empty or reversed range must stop here, as erase needs its iterators in order.
    if (first >= end) return;
    held_.erase(held_.lower_bound(first), held_.lower_bound(end));
}

bool HeldSectors::write_back() {
    // Runs of consecutive sectors go down in one transfer each, bounded so
    // that a large cache does not need a second copy of itself.
    constexpr uint32_t max_run = 128;
    std::vector<uint8_t> run;
    while (!held_.empty()) {
        auto it = held_.begin();
        const uint64_t first = it->first;
        uint32_t count = 0;
        run.clear();
        // Sectors 5, 6, 7 and 20 go down as a run of 3 and a run of 1; 200 consecutive ones as 128
        // and 72.
        while (it != held_.end() && it->first == first + count && count < max_run) {
            run.insert(run.end(), it->second.begin(), it->second.end());
            ++count;
            ++it;
        }
        if (!put(first, count, run.data())) return false;
        held_.erase(held_.begin(), it);
    }
    return true;
}

// Draws once for each held sector, whatever put returns, so a failed write does not shift the
// later draws.
void HeldSectors::land_some(const std::function<bool()>& survives) {
    for (const auto& [sector, bytes] : held_)
        if (survives()) put(sector, 1, bytes.data());
    held_.clear();
}

PowerCut::PowerCut(PowerCutSetting setting, Ending ending)
    : setting_(setting), ending_(std::move(ending)), rng_state_(setting.seed) {}

bool PowerCut::request() {
    if (failed_) return false;
    // With cut_at 3, requests 1 and 2 pass and the third fails; later ones are refused above
    // without being counted.
    if (++requests_ < setting_.cut_at) return true;
    fail();
    return false;
}

void PowerCut::enlist(HeldSectors* file) { files_.push_back(file); }

void PowerCut::delist(HeldSectors* file) {
    files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
}

// splitmix64: a small generator whose sequence is fixed by its definition,
// so a seed gives the same torn sectors with every compiler and library.
uint64_t PowerCut::next_random() {
    uint64_t z = (rng_state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void PowerCut::fail() {
    failed_ = true;
    // The top bit of the draw decides, an even chance for each sector.
    const auto survives = [this] { return (next_random() >> 63) != 0; };
    for (HeldSectors* file : files_) file->land_some(survives);
    if (ending_) {
        ending_();
        return;
    }
    // At once: no destructor runs, no buffered output is written, nothing
    // held is flushed, as when the power goes.
    ::_exit(VELK_POWER_CUT_STATUS);
}

std::unique_ptr<PowerCut> make_host_power_cut(Environment& env, Status& status) {
    status = {};
    std::optional<std::string> text = env.get("VELK_POWER_CUT");
    if (!text) return nullptr;
    PowerCutSetting setting;
    if (std::string error; !parse_power_cut(*text, setting, error)) {
        status = Status::failed(error);
        return nullptr;
    }
    // No ending is passed, so the failure ends the process through _exit.
    return std::make_unique<PowerCut>(setting);
}

}  // namespace velk
