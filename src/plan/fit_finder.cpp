/*
 * Finds the first unplaced entry, from a given list member on, whose size is at most g. The
 * constructor copies the list's order and sizes; first_fitting then halves over the sizes and lets
 * unplaced_from skip placed members. Skips are remembered, so the list, its sizes and any
 * MARK_PLACED already set must not change back while a finder is in use.
 */
#include "plan/fit_finder.h"

namespace velk {

FitFinder::FitFinder(const Tables& t, EntryNo head) {
    position_.assign(t.dir_count, NOWHERE);
    for (EntryNo x = head; x != LIST_END; x = t.link_tbl[x]) {
        // A member outside the table or met twice: not a list to copy.
        if (x >= t.dir_count || x >= t.size_tbl.size() || position_[x] != NOWHERE) {
            ordered_ = false;
            return;
        }
        if (!sizes_.empty() && t.size_tbl[x] > sizes_.back()) ordered_ = false;
        position_[x] = static_cast<uint32_t>(members_.size());
        members_.push_back(x);
        sizes_.push_back(t.size_tbl[x]);
    }
    // The extra last position is its own root and stands for no member left.
    onward_.resize(members_.size() + 1);
    for (uint32_t p = 0; p < onward_.size(); ++p) onward_[p] = p;
}

uint32_t FitFinder::unplaced_from(const Tables& t, uint32_t p) {
    const auto end = static_cast<uint32_t>(members_.size());
    // Find the root, then point every position passed at it.
    uint32_t r = p;
    while (r < end && (onward_[r] != r || (t.mark_tbl[members_[r]] & MARK_PLACED))) {
        // Once member 1 is placed, onward_[1] becomes 2 and later searches pass over it.
        if (onward_[r] == r) onward_[r] = r + 1;
        r = onward_[r];
    }
    while (p != r) {
        const uint32_t up = onward_[p];
        onward_[p] = r;
        p = up;
    }
    return r;
}

bool FitFinder::walk(const Tables& t, EntryNo start, uint32_t g, EntryNo& e) {
    for (EntryNo x = start; x != LIST_END; x = t.link_tbl[x]) {
        if (!(t.mark_tbl[x] & MARK_PLACED) && t.size_tbl[x] <= g) {
            e = x;
            return true;
        }
    }
    return false;
}

bool FitFinder::first_fitting(const Tables& t, EntryNo start, uint32_t g, EntryNo& e) {
    if (start == LIST_END) return false;
    // Halving needs sizes that never rise along the list; otherwise the links are followed one by
    // one.
    if (!ordered_ || start >= position_.size() || position_[start] == NOWHERE) return walk(t, start, g, e);
    // The first position from start on whose size is at most g.
    uint32_t lo = position_[start];
    // Sizes 9, 5, 5, 2 with g = 5 from the head end at position 1.
    uint32_t hi = static_cast<uint32_t>(members_.size());
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (sizes_[mid] <= g)
            hi = mid;
        else
            lo = mid + 1;
    }
    const uint32_t p = unplaced_from(t, lo);
    if (p >= members_.size()) return false;
    e = members_[p];
    return true;
}

}  // namespace velk
