#pragma once
// Cluster numbers and directory-entry numbers, 32-bit in memory so that one
// set of tables serves every FAT kind. A FAT12 or FAT16 run never holds a
// value above 0xFFFF in them, and keeps the DOS program's 16-bit wraps where
// they can matter (each is marked where it is kept).
#include <cstdint>

namespace velk {

using ClusterNo = uint32_t;
using EntryNo = uint32_t;

}  // namespace velk
