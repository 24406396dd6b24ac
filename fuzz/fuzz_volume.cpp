// libFuzzer target: arbitrary bytes as a volume (completed to the size its
// boot sector names, so short inputs reach FAT16), through the drive
// parameters, both loads, both analyses and the relocation, all in memory.
#include <cstddef>
#include <cstdint>

#include "support/volume_pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_volume_pipeline(data, size);
    return 0;
}
