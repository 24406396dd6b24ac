#pragma once
// velk --report [drive]: a read-only look at the drive. It loads the drive
// as a run does, prints the volume's figures, fragmentation and free space,
// what the normal and the high-speed plan would move, and the cluster map;
// --map=FILE.svg also writes the map as a picture, --json gives the figures
// as JSON instead of the text. The drive is opened
// read-only and never written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host_report/capturing_console.h"
#include "nested_run.h"
#include "host_report/volume_survey.h"
#include "run_context.h"

namespace velk {

struct PlanOutcome {
    bool planned = false;
    std::string message;  // the analysis message when it refused, trimmed
    std::string way_out;  // what to do about it, when the cause is known
    uint32_t moved = 0;   // clusters whose destination is not their own number
    uint32_t stay = 0;    // clusters planned onto their own number
    uint32_t used = 0;    // used_clusters, the base of the percentage
};

// Runs one analysis and plan over the loaded tables, with fresh tables, as a
// run would. `captured` must be ctx's console: it collects the routines'
// marks and message, which stay off the screen. Leaves
// ctx.opt.opt_high_speed as it found it.
PlanOutcome plan_in_memory(RunContext& ctx, CapturingConsole& captured, bool high_speed);

// How many of the most fragmented files the report names.
inline constexpr size_t MOST_FRAGMENTED_SHOWN = 10;

// The share of `part` in `whole` in percent, 0 for an empty whole; the text
// shows it with one decimal.
double percent_of(uint32_t part, uint32_t whole);

// The report's figures as one JSON object (--json), from the same survey
// and plans as the text. `image_path` may be empty (not known).
std::string report_json(const VolumeSurvey& s, const PlanOutcome& normal, const PlanOutcome& fast,
                        bool high_speed_run, char letter, const std::string& image_path);

// The whole report, as text or with --json as JSON; 0, or -1 when the drive cannot be loaded or the map file
// cannot be written. The drive is loaded through `runs`.
int run_report(RunContext& ctx, NestedRuns& runs);

}  // namespace velk
