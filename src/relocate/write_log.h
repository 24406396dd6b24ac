#pragma once
// What lies under the relocation's writes: nothing (the drive is rewritten in
// place), or a log that makes every write group durable before it reaches the
// drive, so that a run cut short can be finished from it. When a run is
// finished, the replay of what its log recorded (group_replay.h) tells the
// relocation, group by group, whether to carry a group out (live), to take
// it as already done (skip: the drive holds it), or to write it again from
// the log's copy (redo).
#include <cstdint>
#include <vector>

namespace velk {

// A group's place in the run: `steps` moves were carried out before it.
// A checkpoint after those moves comes before the batch that starts there.
struct GroupKey {
    uint32_t steps = 0;
    uint8_t phase = 0;  // 0: checkpoint, 1: data batch, 2: final write-back
    uint32_t part = 0;  // a region batch's phase; 0 for everything else
    auto operator<=>(const GroupKey&) const = default;
};
inline constexpr uint8_t PHASE_CHECKPOINT = 0;
inline constexpr uint8_t PHASE_BATCH = 1;
inline constexpr uint8_t PHASE_FINAL = 2;

enum class GroupMode { live, skip, redo };

// A data batch as it will be written: destination clusters in ascending
// order with their new contents back to back, and the content carried into
// the next batch (empty at a path's end). A region batch is written in
// phases (`part`), each logged on its own; after the destinations' contents
// come those the phase leaves in memory for later ones (`held`, by the
// cluster each was loaded from), and `region_budget` is the bound its
// schedule was made with, so that a finish makes the same one.
struct BatchImage {
    uint32_t first_step = 0;
    uint32_t steps = 0;
    std::vector<uint16_t> dest = {};
    const uint8_t* contents = nullptr;
    uint32_t cluster_bytes = 0;
    uint16_t carry_cluster = 0;  // 0: nothing carried
    const uint8_t* carry = nullptr;
    uint32_t part = 0;
    uint32_t region_budget = 0;  // 0: a batch that follows its paths
    std::vector<uint16_t> held = {};
    // When not empty, the contents lie here, a cluster each, instead of back
    // to back at `contents`.
    std::vector<const uint8_t*> pieces = {};
};

class WriteLog {
public:
    virtual ~WriteLog() = default;

    // Made durable before the group's first write. False: the log cannot be
    // written, and nothing of the group may reach the drive.
    virtual bool log_batch(const BatchImage& image) = 0;
    virtual bool log_checkpoint(uint32_t steps) = 0;
    // The groups logged from now on may write the FAT (a batch with
    // checkpoints gathered into it): a finish no longer finds the FAT that
    // the run loaded.
    virtual void metadata_follows() {}
    // The relocation ended after `paths` paths; `aborted` when the user
    // stopped it there.
    virtual bool log_final(uint32_t steps, uint32_t paths, bool aborted) = 0;
    // A write of the group now being carried out failed.
    virtual void write_failed(uint16_t c) = 0;
    // The content whose write to c failed was written to `replacement`.
    virtual void replaced(uint16_t c, uint16_t replacement) = 0;
};

}  // namespace velk
