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

#include "platform/cluster_numbers.h"

namespace velk {

class FirstClusterIndex {
public:
    // After the last entry of a list: no entry number reaches it.
    static constexpr EntryNo END = 0xFFFFFFFF;

    // Off, the searches scan first_tbl entry by entry as they do without
    // this index; tests compare the two ways.
    bool enabled = true;

    void forget() { built_ = false; }

    // Indexes first_tbl[0, count) unless that is what it already holds. The
    // lists cover the clusters up to `highest` (the drive's Max_Clu) and at
    // least every 16-bit number; an element above them, which names no
    // cluster of the drive, is in none, so outside bytes never size the index.
    void ensure(const std::vector<ClusterNo>& first_tbl, uint32_t count, ClusterNo highest = 0xFFFF);

    // The lowest entry naming cluster c, then the next one after entry e.
    // A cluster number beyond the lists is named by none.
    EntryNo first(ClusterNo c) const { return c < head_.size() ? head_[c] : END; }
    EntryNo next(EntryNo e) const { return next_[e]; }

private:
    bool built_ = false;
    uint32_t count_ = 0;
    std::vector<EntryNo> head_;  // one per cluster number up to the highest named
    std::vector<EntryNo> next_;  // one per entry
};

}  // namespace velk
