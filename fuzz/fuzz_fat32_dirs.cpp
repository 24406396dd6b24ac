// libFuzzer target: arbitrary bytes as a FAT32 volume's root cluster, FAT
// and first clusters (see tests/support/fat32_dirs_pipeline.cpp): the root
// directory as a chain and the first clusters' high words through the load,
// both analyses, the relocation and the write-back.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_fat32_dirs(data, size);
    return 0;
}
