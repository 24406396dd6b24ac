#include <algorithm>
#include <optional>

#include "driver/driver.h"
#include "host_journal/dos_decorators.h"
#include "host_journal/finish.h"
#include "host_journal/run_journal_host.h"
#include "host_report/held_console.h"
#include "host_report/report.h"
#include "platform/conventional_memory.h"

namespace velk {

int velk_main(Platform& platform, const std::vector<std::string>& args) {
    // With --json standard output is kept for the report's JSON object, so
    // the start-up lines are held until it is known whether the run is one;
    // any other command line prints them as it goes.
    const bool may_be_json = args.size() > 1 && std::find(args.begin() + 1, args.end(), "--json") != args.end();
    HeldConsole held(platform.console);
    Console& console = may_be_json ? static_cast<Console&>(held) : platform.console;
    // The run's reads pass a recorder, so that its journal can hold the
    // sectors the plan was made from.
    ReadRecorder recorder(platform.dos);
    Platform host{console,       platform.keyboard, platform.clock,   platform.env,
                  recorder,      platform.conv,     platform.files,   platform.signals,
                  platform.ems,  platform.xms,      platform.terminal};
    host.journals = platform.journals;
    RunContext ctx(host);
    int started = run_startup(ctx, args);
    // The usage text and the version line are what was asked for; otherwise
    // a --json run's standard output gets the object or nothing.
    held.release(!ctx.host_opt.json || started == 1);
    if (started == 1) return 0;
    if (started < 0) return 255;
    // A run cut short on this drive is finished before anything else reads it.
    if (finish_interrupted_run(ctx) != 0) return 255;
    // --report (or what asks for it: --map=, --json) replaces the run: read-only.
    if (ctx.host_opt.report || !ctx.host_opt.map_svg.empty() || ctx.host_opt.json)
        return run_report(ctx) == 0 ? 0 : 255;

    std::optional<NewRunJournal> journal;
    if (host.journals && !ctx.opt.opt_demo && !ctx.host_opt.no_journal) {
        const std::string path = journal_path_for(ctx);
        if (!path.empty()) {
            recorder.start();
            journal.emplace(*host.journals, recorder, path, host.conv.free_paragraphs() + host.conv.used_paragraphs());
            ctx.run_journal = &*journal;
        }
    }
    if (memory_plan_and_load(ctx) != 0) return 255;
    return analyze_relocate_complete(ctx) == 0 ? 0 : 255;
}

}  // namespace velk
