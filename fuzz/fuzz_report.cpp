// libFuzzer target: arbitrary bytes as a volume (completed to the size its
// boot sector names) through the report's own walk and its text, JSON and
// SVG forms.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_report_walk(data, size);
    return 0;
}
