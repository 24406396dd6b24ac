#pragma once
// The replay of a run being finished: the newest group of writes its journal
// recorded, turned into what the relocation does with each group as it meets
// them again. Groups before it are on the drive already (skip: the tables
// follow them, their failed writes failing again); the recorded group itself
// may have been cut halfway (redo: written again from its recorded copy);
// everything after it was never begun (live).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "relocate/write_group.h"

namespace velk {

// The newest group a journal recorded, as the journal holds it: its place in
// the run and, for a data batch or a region batch's phase, its image, whose
// contents lie in the journal's own copy (which outlives the replay). The
// writes that failed before it, and where a region batch put their contents
// instead.
struct RecordedGroup {
    GroupKey key;
    BatchImage image = {};
    std::vector<ClusterNo> failed = {};
    std::vector<std::pair<ClusterNo, ClusterNo>> replaced = {};
};

class GroupReplay {
public:
    explicit GroupReplay(RecordedGroup newest);

    GroupMode mode(const GroupKey& key) const;

    // The batch being redone: where the relocation cuts its batches so that
    // it meets the batch exactly as it was logged, and the budget of its
    // region schedule (0: it followed its paths). None when the newest group
    // is no data batch.
    struct RedoBatch {
        uint32_t first_step = 0;
        uint32_t steps = 0;
        uint32_t region_budget = 0;
    };
    std::optional<RedoBatch> redo_batch() const;
    // The recorded image of the group in redo mode; null when it is no batch.
    const BatchImage* redo_image() const;

    // How a write to cluster c of a group in skip mode went when it was
    // carried out: whether it failed, and the cluster a region batch put its
    // content into instead (0: none).
    struct Outcome {
        bool failed = false;
        ClusterNo replaced_by = 0;
    };
    Outcome outcome(ClusterNo c) const;

private:
    RecordedGroup newest_;
    std::set<ClusterNo> failed_;
    std::map<ClusterNo, ClusterNo> replaced_;
};

}  // namespace velk
