#include "plan/analysis.h"

namespace velk {

// Entries that keep MARK_SKIP own no chain, so they are passed over: a "."
// entry or a volume label whose cluster field happens to name a head must not
// be taken for its owner. With that, the search finds what the owner table
// holds, and both settings plan alike.
bool find_owner(const RunContext& ctx, uint16_t h, uint16_t& owner) {
    const Tables& t = ctx.tbl;
    if (t.owner_present) {
        owner = t.owner_tbl[h];
        return true;
    }
    for (uint32_t e = 0; e < t.dir_count; ++e) {
        if (!(t.mark_tbl[e] & MARK_SKIP) && t.first_tbl[e] == h) {
            owner = static_cast<uint16_t>(e);
            return true;
        }
    }
    return false;
}

}  // namespace velk
