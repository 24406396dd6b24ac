// The velk command: the host platform around one run.
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/conventional_memory.h"
#include "platform/host_dos.h"
#include "platform/host_platform.h"

namespace {

// VELK_CONV_KB: KB of conventional memory, 640 when unset or not a whole
// number above 0, capped at 1024.
uint32_t conventional_kb(velk::Environment& env) {
    std::optional<std::string> value = env.get("VELK_CONV_KB");
    if (!value || value->empty()) return 640;
    char* end = nullptr;
    unsigned long kb = std::strtoul(value->c_str(), &end, 10);
    if (*end != '\0' || kb == 0 || (*value)[0] == '-') return 640;
    return kb > 1024 ? 1024 : static_cast<uint32_t>(kb);
}

}  // namespace

int main(int argc, char** argv) {
    velk::HostConsole console;
    velk::HostKeyboard keyboard;
    velk::HostClock clock;
    velk::HostEnvironment env;
    velk::HostDos dos(env);
    velk::ParagraphAllocator conv(conventional_kb(env) * 1024 / 16);
    velk::HostFileSystem files;
    velk::HostSignals signals;
    velk::Platform platform{console, keyboard, clock, env, dos, conv, files, signals, nullptr, nullptr};

    std::vector<std::string> args(argv, argv + argc);
    return velk::velk_main(platform, args);
}
