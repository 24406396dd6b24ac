#pragma once
// Which later entries name the same first cluster as a given entry. The
// directory tests of both analysis modes look, for every directory, at every
// later entry; reading them all through the entry store once per directory
// costs directories times entries store accesses (an XMS move or an EMS
// mapping each). The analysis never writes an entry, so one read of every
// entry up front gives the same answers.
#include <cstdint>
#include <vector>

#include "run_context.h"

namespace velk {

class LaterNamers {
public:
    // Reads every entry of the store once, in table order.
    explicit LaterNamers(RunContext& ctx);

    // The next entry after i whose first-cluster field equals entry i's, or
    // 0 when there is none (0 is never a later entry, so it is a safe end).
    EntryNo next(EntryNo i) const { return next_[i]; }
    // Entry i's name begins with ".".
    bool dot(EntryNo i) const { return dot_[i] != 0; }

private:
    std::vector<EntryNo> next_;
    std::vector<uint8_t> dot_;
};

}  // namespace velk
