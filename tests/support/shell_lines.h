#pragma once
// Shell commands whose first line of output is the answer: a loop device
// attached to an image, for the tests that need a block device.
#include <string>

namespace velk::test {

// The first line `command` prints on standard output (its standard error
// dropped); empty when it fails.
std::string first_output_line(const std::string& command);

// Attaches `image` to a free loop device, or to `device` when one is named,
// and returns the device; empty when the host cannot (no loop devices, not
// allowed). The caller detaches it (losetup -d).
std::string attach_loop(const std::string& image, const std::string& device = "");

}  // namespace velk::test
