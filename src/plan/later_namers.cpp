#include "plan/later_namers.h"

#include "memory/memory.h"

namespace velk {

LaterNamers::LaterNamers(RunContext& ctx) {
    const uint32_t n = ctx.tbl.dir_count;
    std::vector<uint16_t> first(n);
    next_.assign(n, 0);
    dot_.assign(n, 0);
    DirEntry e{};
    for (uint32_t i = 0; i < n; ++i) {
        get_entry(ctx, static_cast<uint16_t>(i), e);
        first[i] = entry_first_cluster(e);
        dot_[i] = e[0] == 0x2E;
    }
    // Backwards, so the last entry seen with a value is the nearest later one.
    std::vector<uint16_t> seen(0x10000, 0);
    for (uint32_t i = n; i-- > 0;) {
        next_[i] = seen[first[i]];
        seen[first[i]] = static_cast<uint16_t>(i);
    }
}

}  // namespace velk
