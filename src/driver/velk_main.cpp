#include <optional>

#include "driver/driver.h"
#include "driver/report.h"
#include "host_journal/dos_decorators.h"
#include "host_journal/finish.h"
#include "host_journal/run_journal_host.h"
#include "platform/conventional_memory.h"

namespace velk {

int velk_main(Platform& platform, const std::vector<std::string>& args) {
    // The run's reads pass a recorder, so that its journal can hold the
    // sectors the plan was made from.
    ReadRecorder recorder(platform.dos);
    Platform host = platform;
    Platform p{host.console, host.keyboard, host.clock, host.env, recorder, host.conv, host.files,
               host.signals, host.ems, host.xms, host.terminal};
    p.journals = host.journals;
    RunContext ctx(p);
    int started = run_startup(ctx, args);
    if (started == 1) return 0;
    if (started < 0) return 255;
    // A run cut short on this drive is finished before anything else reads it.
    if (finish_interrupted_run(ctx) != 0) return 255;
    // --report (or a map asked for with --map=) replaces the run: read-only.
    if (ctx.host_opt.report || !ctx.host_opt.map_svg.empty()) return run_report(ctx) == 0 ? 0 : 255;

    std::optional<NewRunJournal> journal;
    if (p.journals && !ctx.opt.opt_demo && !ctx.host_opt.no_journal) {
        const std::string path = journal_path_for(ctx);
        if (!path.empty()) {
            recorder.start();
            journal.emplace(*p.journals, recorder, path, p.conv.free_paragraphs() + p.conv.used_paragraphs());
            ctx.run_journal = &*journal;
        }
    }
    if (memory_plan_and_load(ctx) != 0) return 255;
    return analyze_relocate_complete(ctx) == 0 ? 0 : 255;
}

}  // namespace velk
