#include <csignal>
#include <cstdio>

#include "host_linux/host_platform.h"

namespace velk {

HostConsole::HostConsole() {
    // A closed reader (velk ... | head) must not kill the process in the
    // middle of a relocation: writes to it simply fail from then on.
    std::signal(SIGPIPE, SIG_IGN);
}

HostConsole::~HostConsole() { std::fflush(stdout); }

void HostConsole::out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void HostConsole::err(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace velk
