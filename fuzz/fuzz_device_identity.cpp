// libFuzzer target: arbitrary bytes as a block device's sysfs attribute, a
// record of udev's database and the device identity a journal keeps.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_device_identity(data, size);
    return 0;
}
