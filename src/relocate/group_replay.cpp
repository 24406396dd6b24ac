/*
 * Answers, from the newest group a journal recorded, how each group met again is handled, with
 * lookups of failed and replaced clusters for the skipped ones; nothing changes after
 * construction.
 */
#include "relocate/group_replay.h"

namespace velk {

// Both lookups are built from newest_, since the parameter has been moved from by then; this
// relies on newest_ being declared first.
GroupReplay::GroupReplay(RecordedGroup newest)
    : newest_(std::move(newest)),
      failed_(newest_.failed.begin(), newest_.failed.end()),
      replaced_(newest_.replaced.begin(), newest_.replaced.end()) {}

GroupMode GroupReplay::mode(const GroupKey& key) const {
    if (key < newest_.key) return GroupMode::skip;
    return key == newest_.key ? GroupMode::redo : GroupMode::live;
}

std::optional<GroupReplay::RedoBatch> GroupReplay::redo_batch() const {
    if (newest_.key.phase != PHASE_BATCH) return std::nullopt;
    return RedoBatch{newest_.key.steps, newest_.image.steps, newest_.image.region_budget};
}

const BatchImage* GroupReplay::redo_image() const {
    return newest_.key.phase == PHASE_BATCH ? &newest_.image : nullptr;
}

GroupReplay::Outcome GroupReplay::outcome(ClusterNo c) const {
    Outcome o;
    o.failed = failed_.count(c) != 0;
    if (const auto it = replaced_.find(c); it != replaced_.end()) o.replaced_by = it->second;
    return o;
}

}  // namespace velk
