#pragma once
// The normal-mode plan passes that run after the first pass of the check.
#include "plan/analysis.h"

namespace velk {

// Hands the chain from head h the next free positions in chain order,
// stepping over bad clusters and positions held by fixed clusters. False only
// if the positions ran out, which a table that passed the first pass cannot
// cause (every cluster to plan frees a position of its own).
bool plan_chain(RunContext& ctx, ClusterNo h);

// Preceding files, then entry order (-e) or disk order, each with its final
// check. 0, or -1 after the failure exit.
int run_plan_passes(RunContext& ctx, Progress& bar);

}  // namespace velk
