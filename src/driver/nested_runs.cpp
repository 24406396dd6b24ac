// The driver's stages as the nested runs of nested_run.h: the replay of an
// interrupted run and the report's look are the same stages a run asked for
// goes through, so they cannot drift apart.
#include "driver/driver.h"

namespace velk {

namespace {

class DriverNestedRuns : public NestedRuns {
public:
    int replay_interrupted_run(RunContext& run) override {
        if (memory_plan_and_load(run) != 0) return -1;
        return analyze_relocate_complete(run);
    }
    int load_for_a_look(RunContext& run, LookRefusals& refused) override {
        if (memory_plan_and_load(run) != 0) return -1;
        // The plans keep what a normal run would keep for a boot disk (the
        // line that says so stays with the load's), whichever mode was
        // asked for; a high-speed run would refuse to move those files.
        const uint16_t asked_mode = run.opt.opt_high_speed;
        run.opt.opt_high_speed = 0;
        const BootCheck boot = keep_boot_files(run);
        run.opt.opt_high_speed = asked_mode;
        if (boot.refused) refused.normal = boot.must_stay + ", and the -f list is full";
        if (!boot.must_stay.empty()) refused.high_speed = boot.must_stay + ", and -h moves every file";
        return 0;
    }
};

}  // namespace

NestedRuns& driver_nested_runs() {
    static DriverNestedRuns runs;
    return runs;
}

}  // namespace velk
