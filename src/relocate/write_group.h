#pragma once
// The relocation's writes, a group at a time: a data batch (a region batch
// writes each of its phases as a group), a run of checkpoints between two
// batches, the final write-back. A batch describes each group to one write
// interface, GroupWrites: it begins the group, makes its writes, and
// commits it. Without a journal the plain interface (in_place_writes.h)
// writes in place; a journal lies over it as a decorator (in host_journal/)
// that makes every group durable before its first write and flushes the
// drive once the group is written, so that a run cut short can be finished.
// When a run is finished, the replay of what its journal recorded
// (group_replay.h) tells the relocation, group by group, whether to carry a
// group out (live), to take it as already done (skip: the drive holds it),
// or to write it again from the journal's copy (redo).
#include <cstdint>
#include <vector>

#include "platform/cluster_numbers.h"
#include "state/sector_capture.h"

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
    std::vector<ClusterNo> dest = {};
    const uint8_t* contents = nullptr;
    uint32_t cluster_bytes = 0;
    ClusterNo carry_cluster = 0;  // 0: nothing carried
    const uint8_t* carry = nullptr;
    uint32_t part = 0;
    uint32_t region_budget = 0;  // 0: a batch that follows its paths
    std::vector<ClusterNo> held = {};
    // When not empty, the contents lie here, a cluster each, instead of back
    // to back at `contents`.
    std::vector<const uint8_t*> pieces = {};
    // A region phase's destinations: the cluster each content was loaded
    // from (empty: not told), so that a journal that holds a content already
    // can name it instead.
    std::vector<ClusterNo> dest_from = {};
    // A region phase's other contents, which a finish reads again from the
    // places they were loaded from (`reread_from`), where they lie now, and
    // the places the phase writes them to.
    std::vector<ClusterNo> reread_from = {};
    std::vector<const uint8_t*> reread = {};
    std::vector<ClusterNo> reread_to = {};
    // The phase ends its batch and writes the checkpoints gathered into it.
    bool ends_with_tables = false;
};

// A group about to be written: its place in the run and, for a data batch,
// its image (null when nobody records it: the plain interface needs none).
struct WriteGroup {
    GroupKey key;
    const BatchImage* image = nullptr;
    // The journal holds the group already: a finish writes it again.
    bool recorded = false;
    // The batch's checkpoints are gathered into it, so the groups from here
    // on may write the FAT: a finish no longer finds the FAT the run loaded.
    bool writes_tables = false;
    // The final write-back's: where the relocation ended after `paths`
    // paths, and whether the user stopped it there.
    uint32_t paths = 0;
    bool aborted = false;
};

class GroupWrites {
public:
    virtual ~GroupWrites() = default;

    // Before the group's first write. False: the group cannot be made safe
    // (the journal cannot be written), and nothing of it may reach the drive.
    virtual bool begin(const WriteGroup& group) = 0;
    // Clusters `dest`, each content where it lies. With `merge` (dest
    // ascending) neighbours are one request and all are read back together
    // under -v; without it each is one request, read back as it is written.
    // False when a request failed or read back otherwise: the caller then
    // writes them one by one.
    virtual bool write_runs(const std::vector<ClusterNo>& dest, const std::vector<const uint8_t*>& content,
                            bool merge) = 0;
    // One cluster with the attempts and warnings of a one-cluster move: 0, or
    // -1 when it failed.
    virtual int write_cluster(ClusterNo c, const uint8_t* content) = 0;
    // Likewise the content whose write to `failed` failed, put into c
    // instead.
    virtual int write_replacement(ClusterNo failed, ClusterNo c, const uint8_t* content) = 0;
    // Table sectors rendered ahead of their write (a gathered checkpoint's):
    // 0 or -1.
    virtual int write_sectors(uint32_t first, uint16_t count, const uint8_t* bytes) = 0;
    // The checkpoints gathered into the batch are about to be written, as
    // rendered here. False: they must not be (the journal cannot say what
    // they change).
    virtual bool tables_follow(const SectorCapture& /*rendered*/) { return true; }
    // Everything written so far reaches stable storage.
    virtual void flush() = 0;
    // The group's last write is made.
    virtual void commit() = 0;
};

}  // namespace velk
