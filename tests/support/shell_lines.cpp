#include "support/shell_lines.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace velk::test {

std::string first_output_line(const std::string& command) {
    std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return {};
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    const int status = ::pclose(p);
    std::string s = got ? line : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // A failing command gives an empty string even if it printed a line first.
    return status == 0 ? s : std::string();
}

std::string attach_loop(const std::string& image, const std::string& device) {
    // losetup prints the device only with --show, so for a named device echo supplies the answer,
    // and && keeps it back when attaching fails.
    return first_output_line(device.empty() ? "losetup -f --show " + image
                                            : "losetup " + device + " " + image + " && echo " + device);
}

LoopDevicesHeld::LoopDevicesHeld() {
    // The lock lasts while this open file does; O_CLOEXEC keeps programs started by the test from
    // inheriting it.
    fd_ = ::open("/tmp/velk-tests-loop-devices.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0) {
        }
    }
}

LoopDevicesHeld::~LoopDevicesHeld() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace velk::test
