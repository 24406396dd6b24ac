#pragma once
// The size-ordered entry lists of the high-speed plan, linked through
// link_tbl by entry number; LIST_END ends a list or marks it empty.
#include <array>
#include <cstdint>
#include <map>

#include "run_context.h"

namespace velk {

// Upper bounds (exclusive) of the nine size classes; a chain of 0xFFFF
// clusters or more (only on a FAT32 volume) is of none, as the DOS program's
// largest class ends below 0xFFFF.
inline constexpr std::array<uint32_t, 9> class_limits{2, 4, 8, 16, 32, 64, 128, 256, 0xFFFF};

// The smallest j with class_limits[j] > n, or 9 when there is none.
int class_of(uint32_t n);

// Puts inside entry e (length n, its size_tbl value, MARK_CONTIG already set
// or not) into class list class_of(n): longer first; of equal length,
// non-contiguous before contiguous; otherwise table order.
void class_insert(Tables& t, uint32_t n, EntryNo e);

// Puts movable entry e (length n) into the mvtop list: longer first, equal
// lengths in table order.
void mvtop_insert(Tables& t, uint32_t n, EntryNo e);

// Builds the same lists as class_insert and mvtop_insert, in the same order
// after every insertion, without walking them: for every key held it knows
// the list's last member with that key, and a new member goes right behind
// the last one whose key is not lower. Walking the lists costs the square of
// their length on a volume of many equal files. Host memory, for one
// analysis; lists already there are read once when it is made.
class ListBuilder {
public:
    explicit ListBuilder(const Tables& t);
    void class_insert(Tables& t, uint32_t n, EntryNo e);
    void mvtop_insert(Tables& t, uint32_t n, EntryNo e);

private:
    // Key -> last member with it. A class key is the length times 2, plus 1
    // for a non-contiguous chain (it goes first); an mvtop key is the length.
    using Tails = std::map<uint64_t, EntryNo>;
    static void insert(Tables& t, EntryNo& head, Tails& tails, uint64_t key, EntryNo e);
    std::array<Tails, 10> class_tails_;
    Tails mvtop_tails_;
};

// Links class list k + 1 behind the joined list k, for k = 0..7, so that
// top[k] heads every inside entry of class k or lower. top[9] stays alone.
void join_classes(Tables& t);

}  // namespace velk
