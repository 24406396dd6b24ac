#include "plan/analysis.h"

namespace velk {

Progress::Progress(RunContext& ctx) : ctx_(ctx) {}

void Progress::mark() {
    ctx_.host.console.err("O");
    ++marks_;
}

uint32_t Progress::step_for(uint32_t total) const {
    const uint32_t d = static_cast<uint16_t>(ctx_.tbl.bar_width / 2 - 1);
    if (d == 0) return 0;  // no bar narrow enough for this exists; no marks then
    return total / d + (total % d ? 1 : 0);
}

void Progress::mark_every(uint32_t count, uint32_t step) {
    if (step != 0 && count % step == 0) mark();
}

void Progress::close() {
    mark();
    while (marks_ < ctx_.tbl.bar_width) mark();
    ctx_.host.console.err("\n");
}

}  // namespace velk
