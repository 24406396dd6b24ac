#pragma once
// Finishing a run that was cut short: on every start that will read the
// drive, before anything else reads it, a journal of the drive is looked for
// and, when it matches, the interrupted run is completed from it exactly as
// it would have ended.
#include "nested_run.h"
#include "run_context.h"

namespace velk {

// The journal's place for the run's drive: --journal=PATH, else the host's
// default; empty when the host keeps none (`why` says why).
std::string journal_path_for(RunContext& ctx, std::string& why);
std::string journal_path_for(RunContext& ctx);

// 0: the run asked for goes on (no journal, or one finished or removed);
// -1: it stops with 255 (the reason has been said; nothing was written).
// The interrupted run is replayed through `runs`.
int finish_interrupted_run(RunContext& asked, NestedRuns& runs);

}  // namespace velk
