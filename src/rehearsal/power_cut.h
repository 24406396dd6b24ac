#pragma once
// A simulated power failure for tests and rehearsals (VELK_POWER_CUT=N[:SEED]).
// Every write to the drive and to the journal files is held, as a drive's
// volatile write cache holds it, until that file is flushed. The write and
// flush requests of all of them are counted together; at the N-th, before it
// is carried out, the power fails: a seeded random part of each file's held
// sectors reaches the file (a request's sectors may land apart: a torn
// write), the rest is lost, and the process ends at once with
// VELK_POWER_CUT_STATUS.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "platform/platform.h"
#include "platform/status.h"

namespace velk {

// The exit status of a process ended by a simulated power cut.
inline constexpr int VELK_POWER_CUT_STATUS = EXIT_STATUS_POWER_CUT;

struct PowerCutSetting {
    uint64_t cut_at = 0;  // the request at which the power fails, from 1
    uint64_t seed = 1;    // chooses which held sectors survive
};

// "N" or "N:SEED", both decimal, N at least 1. False with `error` (one line,
// no newline) for anything else.
bool parse_power_cut(const std::string& text, PowerCutSetting& setting, std::string& error);

class PowerCut;

// One file's volatile write cache: the sectors written since its last flush,
// by sector number. A file that holds sectors enlists with the PowerCut so
// that the failure reaches it.
class HeldSectors {
public:
    HeldSectors(PowerCut& cut, uint32_t sector_bytes);
    virtual ~HeldSectors();
    HeldSectors(const HeldSectors&) = delete;
    HeldSectors& operator=(const HeldSectors&) = delete;

    uint32_t sector_bytes() const { return sector_bytes_; }
    bool holds(uint64_t sector) const { return held_.count(sector) != 0; }
    // The held copy of a sector, or null.
    const std::vector<uint8_t>* find(uint64_t sector) const;
    std::vector<uint8_t>& hold(uint64_t sector);  // a fresh one is zero-filled
    // Forgets the held sectors from `first` up to, not including, `end`.
    void drop_range(uint64_t first, uint64_t end);

    // Writes every held sector to the medium, in sector order, runs of
    // consecutive sectors together, and forgets them. False at the first
    // failure (what is not yet written stays held).
    bool write_back();
    // At the failure: each held sector reaches the medium or not, as
    // `survives` decides in sector order; then nothing is held.
    void land_some(const std::function<bool()>& survives);

protected:
    // Writes `count` consecutive held sectors from `first` to the medium.
    virtual bool put(uint64_t first, uint32_t count, const uint8_t* bytes) = 0;

private:
    PowerCut& cut_;
    uint32_t sector_bytes_;
    std::map<uint64_t, std::vector<uint8_t>> held_;
};

class PowerCut {
public:
    // What the failure does last: by default _exit(VELK_POWER_CUT_STATUS).
    // A test passes its own, which returns; every request after the failure
    // then fails, as the device is gone.
    using Ending = std::function<void()>;
    explicit PowerCut(PowerCutSetting setting, Ending ending = {});
    PowerCut(const PowerCut&) = delete;
    PowerCut& operator=(const PowerCut&) = delete;

    // Counts one request: a write, flush or discard of the drive, a write,
    // flush or truncation of a journal file, a create or remove. At the
    // N-th the power fails before it is carried out; false then and after,
    // and the caller must not carry it out.
    bool request();
    bool failed() const { return failed_; }
    uint64_t requests() const { return requests_; }

private:
    friend class HeldSectors;
    void enlist(HeldSectors* file);
    void delist(HeldSectors* file);
    void fail();
    uint64_t next_random();

    PowerCutSetting setting_;
    Ending ending_;
    uint64_t requests_ = 0;
    bool failed_ = false;
    uint64_t rng_state_;
    std::vector<HeldSectors*> files_;  // in enlisting order, for a repeatable failure
};

// From VELK_POWER_CUT: null with `status` ok when it is unset, null with
// `status` failed when it is not understood.
std::unique_ptr<PowerCut> make_host_power_cut(Environment& env, Status& status);

}  // namespace velk
