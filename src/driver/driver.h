#pragma once
// Program driver: command line, data file and patterns, the three stage
// ranges of a run, the information listing and the dump files.
#include <string>
#include <vector>

#include "nested_run.h"
#include "run_context.h"

namespace velk {

// --- command line and options
// VELK_BATCH_CLUSTERS, VELK_BATCHES and the fault settings, as the run's
// tuning (run_startup reads them).
RunTuning read_run_tuning(Environment& env);
void set_defaults(RunContext& ctx);
// args[0] is the program's own name. Long options must already be removed.
// A word naming an existing image or block device maps the current drive to
// it (ctx.host_opt.drives and DosServices::map_drive).
void parse_command_line(RunContext& ctx, const std::vector<std::string>& args);
void parse_option(RunContext& ctx, const char* text);
void print_usage(RunContext& ctx);
// The host section that --help prints after the usage text: the path
// argument, the long options, the settings and the exit status.
void print_host_help(RunContext& ctx);

// --- host long options (--drive=, --help, --version, --report, --map=, --json,
// --zero-free).
// Removes them from args and records them in ctx.host_opt. Returns false when
// an unknown long option was met (a parameter error).
bool take_long_options(RunContext& ctx, std::vector<std::string>& args);

// --- data file and patterns
int add_fix_pattern(RunContext& ctx, const std::string& word);
int add_pre_pattern(RunContext& ctx, const std::string& word);
uint8_t parse_attr_spec(const std::string& letters);
void read_data_file(RunContext& ctx, const std::string& name);
// A pattern record as the listings show it: a name pattern as stored, an
// attribute pattern as "\" and the letters of its mask (e.g. \HS).
std::string pattern_display(const std::string& record);

// --- the three stage ranges of main
// Start-up: 0 to go on, 1 when the run ends here with status 0 (usage text,
// version), -1 on failure.
int run_startup(RunContext& ctx, std::vector<std::string> args);
// Memory plan and loading: 0, or -1 (the failure exit already taken where due).
int memory_plan_and_load(RunContext& ctx);
// The memory plan of a FAT32 run from the per-cluster tables on, in host
// memory sized by the volume (host_memory_plan.cpp): 0, or -1 as above.
int host_memory_plan_and_load(RunContext& ctx, uint8_t drive);
// Analysis, relocation and completion: 0 or -1.
int analyze_relocate_complete(RunContext& ctx);
// The nested runs over these stages that the journal's finish and the
// report ask for (nested_run.h).
NestedRuns& driver_nested_runs();
// The confirmation before the drive is written: true on "y"/"Y", false on
// "n"/"N" or at end of input; any other key asks again.
bool confirm_start(RunContext& ctx);
// The failure exit from the large block on: releases EMS or XMS, dumps with -B.
int failure_exit(RunContext& ctx);

// --- boot disks
struct BootCheck {
    bool refused = false;       // files must stay in place and this run cannot keep them
    bool unknown_code = false;  // the boot sector holds code velk does not recognise
    // "IO.SYS must stay where it is (why)" when a recognised boot sector
    // finds files by where they lie; empty otherwise.
    std::string must_stay;
};
// Before the analysis: files a recognised boot sector finds by where they
// lie are added to the -f list, with a "velk: " line saying which and why.
BootCheck keep_boot_files(RunContext& ctx);
// After the plan, before anything is written: a "velk: " line naming the
// files with the system attribute that the plan moves, and the -f switches
// that would keep them. Changes nothing.
void warn_about_system_files(RunContext& ctx);

// --- notes after a refusal (RunContext::refusal_note)
// After a directory load that ran out of room (`free_paras`: the large
// block's paragraphs): how many entries the tree holds and the store that
// holds them. Empty when the count shows another cause.
std::string entry_capacity_note(RunContext& ctx, uint32_t free_paras);

// --- listing and dump
void info_listing(RunContext& ctx);
void dump_files(RunContext& ctx);
// The -B directory as a path prefix that ends with "/" (host path rules).
std::string dump_dir_prefix(const std::string& dir);

// The whole run; returns the process exit status (0 or 255).
int velk_main(Platform& platform, const std::vector<std::string>& args);

}  // namespace velk
