#include <csignal>
#include <cstdlib>
#include <ctime>

#include "host_linux/host_platform.h"

namespace velk {

int64_t HostClock::now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::optional<std::string> HostEnvironment::get(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// For the rest of the run: nothing restores it, the run ends soon after.
void HostSignals::ignore_interrupt() { std::signal(SIGINT, SIG_IGN); }

}  // namespace velk
