#pragma once
// The high-speed sweep asks, step after step, for the first unplaced member
// of a size-ordered list that fits a gap. Walking the list from its head
// passes over every member placed so far, which on a volume of many small
// files costs the square of the list. FitFinder gives the same answer from
// a copy of the list's order: a binary search finds where the members that
// fit begin (the list runs from the longest down), and a forward-pointing
// forest skips placed members, each of them once (placing is for good).
//
// The copy is taken when the finder is made; the lists must not change while
// it is used (the sweep does not touch them). A list that is not ordered by
// size from the longest down is searched by walking it, as before.
#include <cstdint>
#include <vector>

#include "run_context.h"

namespace velk {

class FitFinder {
public:
    // Copies the list that starts at `head`.
    FitFinder(const Tables& t, EntryNo head);

    // The first member from `start` on (start is the head or any member)
    // without MARK_PLACED whose size_tbl value is at most g.
    bool first_fitting(const Tables& t, EntryNo start, uint32_t g, EntryNo& e);

private:
    // The first position at or after p whose member is unplaced (members_.size() when none).
    uint32_t unplaced_from(const Tables& t, uint32_t p);
    static bool walk(const Tables& t, EntryNo start, uint32_t g, EntryNo& e);

    bool ordered_ = true;
    std::vector<EntryNo> members_;   // in list order
    std::vector<uint32_t> sizes_;    // size_tbl of each member
    std::vector<uint32_t> onward_;   // onward_[p]: a position <= the first unplaced one at or after p
    std::vector<uint32_t> position_; // by entry number; NOWHERE for entries not in the list
    static constexpr uint32_t NOWHERE = 0xFFFFFFFF;
};

}  // namespace velk
