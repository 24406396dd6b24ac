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

// Loop devices are shared by every test process, and a process that
// attaches to a named device opens it even while another test uses it (a
// velk run then refuses that device as held by another program). A test
// holds this lock, across all the suite's processes, from before it
// attaches its first loop device until after it detaches its last.
class LoopDevicesHeld {
public:
    LoopDevicesHeld();
    ~LoopDevicesHeld();
    LoopDevicesHeld(const LoopDevicesHeld&) = delete;
    LoopDevicesHeld& operator=(const LoopDevicesHeld&) = delete;

private:
    int fd_ = -1;
};

}  // namespace velk::test
