// libFuzzer target: arbitrary bytes as a data file (-r): its switches and
// patterns, then a demonstration run that they shape.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_data_file(data, size);
    return 0;
}
