#include "driver/driver.h"

namespace velk {

int velk_main(Platform& platform, const std::vector<std::string>& args) {
    RunContext ctx(platform);
    int started = run_startup(ctx, args);
    if (started == 1) return 0;
    if (started < 0) return 255;
    if (memory_plan_and_load(ctx) != 0) return 255;
    return analyze_relocate_complete(ctx) == 0 ? 0 : 255;
}

}  // namespace velk
