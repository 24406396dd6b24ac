#pragma once
// Arbitrary bytes taken as a volume through the whole program in memory: the
// drive parameters, the FAT and directory loads, the normal analysis with a
// real relocation and write-back, and the high-speed analysis with a
// demo-mode relocation. Used by the fuzz target and by the regression tests
// that keep what it found.
#include <cstddef>
#include <cstdint>

namespace velk::test {

// The input is first completed to the size its boot sector names
// (volume_expansion.h). Returns how many of the runs got past the analysis
// (0 to 4: the volume as it is and, for volumes of 64 KB or more, again
// under a sane FAT12 or, from FAT16's size on, FAT16 boot sector), so tests
// can tell that an input reached the relocation.
int run_volume_pipeline(const uint8_t* data, size_t size);

}  // namespace velk::test
