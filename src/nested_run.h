#pragma once
// Runs nested inside the one that was asked for, carried out by the driver's
// stages: the interrupted run replayed from the sectors and switches its
// journal recorded, and the report's look at the drive. The rooms below the
// driver describe such a run (a platform with the services they replace, the
// settings it starts from) and read its results; only the driver runs the
// stages, so nothing below it calls back up.
#include <string>

#include "run_context.h"

namespace velk {

// Why a run would be refused before its analysis, by mode; empty when it
// would not be.
struct LookRefusals {
    std::string normal;
    std::string high_speed;
};

class NestedRuns {
public:
    virtual ~NestedRuns() = default;
    // The interrupted run replayed in `run`: the load, the analysis, the
    // relocation and the write-back, as a run that was confirmed. 0 when it
    // went to its end.
    virtual int replay_interrupted_run(RunContext& run) = 0;
    // The drive loaded into `run` as a run loads it, with the files a boot
    // disk needs kept in place as a normal run keeps them, nothing planned or
    // written: what the report looks at. 0 when it loaded; `refused` then
    // says why a run of either mode would stop before its analysis.
    virtual int load_for_a_look(RunContext& run, LookRefusals& refused) = 0;
};

}  // namespace velk
