// libFuzzer target: arbitrary bytes as the front of an image or disk, with
// an optional @@OFFSET, located (bare volume, MBR partition, offset) and
// opened as the host opens a drive.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_volume_location(data, size);
    return 0;
}
