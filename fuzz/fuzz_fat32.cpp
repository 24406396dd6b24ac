// libFuzzer target: arbitrary bytes as the front of a FAT32 volume: its
// boot sector, FSInfo sector and FAT entries read, checked and written back.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_fat32_reading(data, size);
    return 0;
}
