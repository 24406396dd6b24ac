// The host's settings that tune how a run moves data, read once at start-up
// and handed down in RunContext::tuning.
#include <cstdlib>

#include "driver/driver.h"

namespace velk {

RunTuning read_run_tuning(Environment& env) {
    RunTuning t;
    if (auto v = env.get("VELK_BATCH_CLUSTERS")) t.batch_clusters = std::strtoul(v->c_str(), nullptr, 10);
    if (auto v = env.get("VELK_REGION_MOVES")) t.region_moves = std::strtoul(v->c_str(), nullptr, 10);
    if (auto v = env.get("VELK_BATCHES"); v && *v == "path") t.path_batches = true;
    // A fault setting asks for the order of one-cluster moves' warnings.
    for (const char* fault : {"VELK_FAIL_READ", "VELK_FAIL_WRITE", "VELK_FLAKY_READ", "VELK_LOST_WRITE"})
        if (auto v = env.get(fault); v && !v->empty()) t.path_batches = true;
    return t;
}

}  // namespace velk
