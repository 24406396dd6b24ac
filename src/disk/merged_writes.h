#pragma once
// The FAT and directory writes of one write-back sent as long requests. The
// routines make their requests as always (a sector of the FAT, a cluster of a
// directory); while one is gathered, each request that continues the one
// before on the drive joins it, and the joined run is sent when one comes
// that does not. A drive that refuses a joined run is given the pass again
// with every request sent on its own, as it was made, so that whatever it
// refuses is refused exactly as without joining.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "run_context.h"

namespace velk {

class MergedWrites {
public:
    MergedWrites(RunContext& ctx, uint8_t drive);
    // One request of the pass; its bytes are copied.
    void put(uint32_t first, uint16_t count, const uint8_t* bytes);
    // Sends what is still held. The shadow learns each run the drive took;
    // false when any was refused: the shadow then knows none of the sectors
    // that did not reach the drive.
    bool finish();

private:
    void send();

    RunContext& ctx_;
    uint8_t drive_;
    uint16_t sector_bytes_;
    uint32_t most_;  // sectors a request
    uint32_t first_ = 0;
    uint32_t count_ = 0;
    std::vector<uint8_t> run_;
    bool refused_ = false;
    std::vector<std::pair<uint32_t, uint32_t>> unsent_;  // first sector, count
};

// Runs `joined` with its requests gathered into long ones; when the drive
// refuses one of them, runs `alone`, the same writes one request at a time,
// over what did reach the drive (the shadow leaves that out). The result is
// the pass's: that of `joined` when nothing was refused, else that of
// `alone`. Inside a gathered checkpoint (ctx.capture) only `alone` runs.
int write_joined(RunContext& ctx, uint8_t drive, const std::function<int()>& joined,
                 const std::function<int()>& alone);

}  // namespace velk
