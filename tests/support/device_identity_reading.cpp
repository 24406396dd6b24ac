#include <string>

#include "host_linux/device_identity.h"
#include "support/fuzz_harnesses.h"

namespace velk::test {

int run_device_identity(const uint8_t* data, size_t size) {
    // As an attribute of sysfs, as a record of udev's database, and as the
    // identity a journal keeps, compared with itself and with the text read.
    const std::string attribute = attribute_text(data, size);
    const std::string serial = udev_serial(data, size);
    DeviceIdentity kept;
    const bool decoded = DeviceIdentity::decode(std::string(reinterpret_cast<const char*>(data), size), kept);
    const DeviceIdentity read{attribute, serial, size, size};
    if (decoded && !same_device(kept, kept)) __builtin_trap();
    DeviceIdentity back;
    if (!read.encode().empty() && !DeviceIdentity::decode(read.encode(), back)) __builtin_trap();
    (void)same_device(kept, read);
    return decoded || !serial.empty() ? 1 : 0;
}

}  // namespace velk::test
