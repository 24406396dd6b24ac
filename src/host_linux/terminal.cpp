#include "host_linux/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velk {

bool HostTerminal::stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

uint16_t HostTerminal::stdout_columns() {
    struct winsize ws {};
    if (stdout_is_terminal() && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    if (auto cols = env_.get("COLUMNS")) {
        char* end = nullptr;
        long n = std::strtol(cols->c_str(), &end, 10);
        // A value that is not a plain positive number is ignored, not guessed at.
        if (end != cols->c_str() && *end == '\0' && n > 0 && n <= 1000)
            return static_cast<uint16_t>(n);
    }
    return 80;
}

bool HostTerminal::plain_text_asked() {
    // https://no-color.org: any non-empty value turns colour off.
    if (auto v = env_.get("NO_COLOR"); v && !v->empty()) return true;
    if (auto t = env_.get("TERM"); t && *t == "dumb") return true;
    return false;
}

bool HostTerminal::stdout_wants_colour() { return stdout_is_terminal() && !plain_text_asked(); }

bool HostTerminal::stderr_wants_control() {
    return ::isatty(STDERR_FILENO) == 1 && !plain_text_asked();
}

}  // namespace velk
