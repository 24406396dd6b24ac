#pragma once
// For every cluster number, the entries whose first_tbl element names it, in
// entry order. Without the owner table the plan finds a chain's owner, and
// the relocation the entries of a moved head, by searching first_tbl from
// entry 0: entries times chain heads in all, most of a large run. This index
// answers the same questions in the number of entries that match.
//
// It is the host's own index, not one of the program's tables: it lives in
// host memory, outside the paragraph allocator, so no memory line, listing
// or table shows it. It holds a copy of first_tbl taken at the first lookup
// and kept until forget(). What it copies changes in few places:
// - first_tbl is cleared by reset_tables and written, one element per entry,
//   by the first pass of either analysis; both call forget(). The plan passes
//   and the relocation leave it alone (the entries in the store follow moved
//   heads, first_tbl keeps the numbers as loaded).
// - dir_count is set by the directory load; a count other than the one
//   indexed makes the next lookup rebuild.
// - MARK_SKIP is set and cleared by the first passes only; it is not copied,
//   the callers test it in mark_tbl as it is.
#include <cstdint>
#include <vector>

namespace velk {

class FirstClusterIndex {
public:
    // After the last entry of a list. Entry numbers stop at 0xFFFE, since
    // dir_count itself is at most 0xFFFF.
    static constexpr uint16_t END = 0xFFFF;

    // Off, the searches scan first_tbl entry by entry as they do without
    // this index; tests compare the two ways.
    bool enabled = true;

    void forget() { built_ = false; }

    // Indexes first_tbl[0, count) unless that is what it already holds.
    void ensure(const std::vector<uint16_t>& first_tbl, uint16_t count);

    // The lowest entry naming cluster c, then the next one after entry e.
    uint16_t first(uint16_t c) const { return head_[c]; }
    uint16_t next(uint16_t e) const { return next_[e]; }

private:
    bool built_ = false;
    uint16_t count_ = 0;
    std::vector<uint16_t> head_;  // one per 16-bit cluster number
    std::vector<uint16_t> next_;  // one per entry
};

}  // namespace velk
