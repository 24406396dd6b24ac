#include <optional>
#include <vector>

#include "driver/driver.h"
#include "driver/held_console.h"
#include "host_journal/dos_decorators.h"
#include "host_journal/finish.h"
#include "host_journal/run_journal_host.h"
#include "host_journal/table_watch.h"
#include "host_report/report.h"
#include "dos_standins/conventional_memory.h"
#include "platform/dos.h"
#include "platform/host_drive.h"
#include "platform/exit_status.h"

namespace velk {

namespace {

// The line that follows a drive refusal: which drive, what was tried, why it
// failed and how to put it right. Nothing when the program's message says it
// all.
void explain_refusal(RunContext& ctx) {
    const std::string hint = ctx.host.drive.refusal_hint();
    if (!hint.empty()) ctx.host.console.err("velk: " + hint + "\n");
    else if (!ctx.refusal_note.empty()) ctx.host.console.err("velk: " + ctx.refusal_note + "\n");
}

// A run that only reads may look at a mounted drive; it says so before the
// drive is read. The drive is opened here for that; when it cannot be, the
// load that follows meets the same refusal and reports it.
void warn_about_drive(RunContext& ctx) {
    std::vector<uint8_t> block;
    if (!ctx.host.dos.get_dpb(static_cast<uint8_t>(ctx.opt.drive_no), block)) return;
    const std::string warning = ctx.host.drive.take_open_warning();
    if (!warning.empty()) ctx.host.console.err("velk: " + warning + "\n");
}

}  // namespace

int velk_main(Platform& platform, const std::vector<std::string>& args) {
    HeldConsole console(platform.console);
    // The run's reads pass a recorder, so that its journal can hold the
    // sectors the plan was made from.
    // Below it, a view that follows what the drive holds of its tables and
    // directories, through the DOS and the host's own transfers.
    TableWatch watch(platform.dos, platform.drive);
    ReadRecorder recorder(watch);
    Platform host = platform_with(platform, {.console = &console, .dos = &recorder, .drive = &watch});
    RunContext ctx(host);
    const int started = run_startup(ctx, args);
    // --report (or what asks for it: --map=, --json) replaces the run,
    // read-only, and prints the report alone: the start-up's screen clear,
    // banner and echo are dropped. Whatever ends the run at start-up shows as
    // written.
    const bool report =
        started == 0 && (ctx.host_opt.report || !ctx.host_opt.map_svg.empty() || ctx.host_opt.json);
    if (report) console.drop();
    else if (ctx.host_opt.json && started != 1) console.release_errors_only();
    else console.release();
    if (started == 1) {
        if (ctx.host_opt.help) print_host_help(ctx);
        return EXIT_STATUS_DONE;
    }
    if (started < 0) {
        explain_refusal(ctx);
        return EXIT_STATUS_FAILED;
    }
    // A run cut short on this drive is finished before anything else reads it.
    if (finish_interrupted_run(ctx, driver_nested_runs()) != 0) return EXIT_STATUS_FAILED;
    if (report) {
        warn_about_drive(ctx);
        if (run_report(ctx, driver_nested_runs()) == 0) return EXIT_STATUS_DONE;
        explain_refusal(ctx);
        return EXIT_STATUS_FAILED;
    }
    if (ctx.opt.opt_demo) warn_about_drive(ctx);

    std::optional<NewRunJournal> journal;
    if (host.journals && !ctx.opt.opt_demo && !ctx.host_opt.no_journal) {
        std::string why;
        const std::string path = journal_path_for(ctx, why);
        // A drive whose journal has no place is not written without one.
        if (path.empty() && host.drive.journal_place_unknown()) {
            ctx.host.console.err("velk: " + why + "; nothing was written (--journal=PATH keeps the journal elsewhere, " +
                        "--no-journal runs without one)\n");
            return EXIT_STATUS_FAILED;
        }
        if (!path.empty()) {
            recorder.start();
            journal.emplace(*host.journals, recorder, watch, path, host.conv.free_paragraphs() + host.conv.used_paragraphs());
            ctx.run_journal = &*journal;
        }
    }
    if (memory_plan_and_load(ctx) != 0) {
        explain_refusal(ctx);
        return EXIT_STATUS_FAILED;
    }
    if (analyze_relocate_complete(ctx) == 0) return EXIT_STATUS_DONE;
    explain_refusal(ctx);
    return EXIT_STATUS_FAILED;
}

}  // namespace velk
