#pragma once
// The size-ordered entry lists of the high-speed plan, linked through
// link_tbl by entry number; LIST_END (0xFFFF) ends a list or marks it empty.
#include <array>
#include <cstdint>

#include "run_context.h"

namespace velk {

// Upper bounds (exclusive) of the nine size classes.
inline constexpr std::array<uint16_t, 9> class_limits{2, 4, 8, 16, 32, 64, 128, 256, 0xFFFF};

// The smallest j with class_limits[j] > n, or 9 when there is none.
int class_of(uint16_t n);

// Puts inside entry e (length n, its size_tbl value, MARK_CONTIG already set
// or not) into class list class_of(n): longer first; of equal length,
// non-contiguous before contiguous; otherwise table order.
void class_insert(Tables& t, uint16_t n, uint16_t e);

// Puts movable entry e (length n) into the mvtop list: longer first, equal
// lengths in table order.
void mvtop_insert(Tables& t, uint16_t n, uint16_t e);

// Links class list k + 1 behind the joined list k, for k = 0..7, so that
// top[k] heads every inside entry of class k or lower. top[9] stays alone.
void join_classes(Tables& t);

}  // namespace velk
