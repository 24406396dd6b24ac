#include "driver/driver.h"
#include "host_report/report.h"

namespace velk {

int velk_main(Platform& platform, const std::vector<std::string>& args) {
    RunContext ctx(platform);
    int started = run_startup(ctx, args);
    if (started == 1) return 0;
    if (started < 0) return 255;
    // --report (or a map asked for with --map=) replaces the run: read-only.
    if (ctx.host_opt.report || !ctx.host_opt.map_svg.empty()) return run_report(ctx) == 0 ? 0 : 255;
    if (memory_plan_and_load(ctx) != 0) return 255;
    return analyze_relocate_complete(ctx) == 0 ? 0 : 255;
}

}  // namespace velk
