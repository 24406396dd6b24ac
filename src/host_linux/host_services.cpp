#include <csignal>
#include <cstdlib>
#include <ctime>

#include "host_linux/host_platform.h"
#include "host_linux/stop_signals.h"

namespace velk {

int64_t HostClock::now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::optional<std::string> HostEnvironment::get(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// What the caller ignores is noted before anything installs a handler.
HostSignals::HostSignals() { stop_signals::note_caller_dispositions(); }

// For the rest of the run: nothing restores it, the run ends soon after.
void HostSignals::ignore_interrupt() { std::signal(SIGINT, SIG_IGN); }

void HostSignals::hold_stop_requests() { stop_signals::watch(); }

std::string HostSignals::stop_asked() {
    const int sig = stop_signals::asked();
    return sig == 0 ? std::string() : std::string(stop_signals::name_of(sig));
}

}  // namespace velk
