#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_platform.h"

namespace velk {

namespace {

// The terminal settings to put back. A signal handler can only reach them
// through a static; there is one terminal per process.
struct termios g_saved_tty;
volatile sig_atomic_t g_tty_raw = 0;

constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void restore_and_reraise(int sig) {
    if (g_tty_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
        g_tty_raw = 0;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

int read_byte() {
    unsigned char c = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace

HostKeyboard::HostKeyboard() {
    terminal_ = isatty(STDIN_FILENO) == 1;
    if (!terminal_) return;
    // A background job must not change the terminal (it would be stopped by
    // SIGTTOU); it reads keys as the terminal delivers them.
    // (A terminal that is not our controlling one has no foreground group.)
    if (pid_t fg = tcgetpgrp(STDIN_FILENO); fg != -1 && fg != getpgrp()) return;
    struct termios raw;
    if (tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) return;
    raw = g_saved_tty;
    // Single keys, unechoed. ISIG stays on: Ctrl-C still interrupts until the
    // run ignores it.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    for (int sig : kFatalSignals) {
        // A signal the caller already ignores (nohup, a background job) stays
        // ignored: it cannot end the process, so there is nothing to restore.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = restore_and_reraise;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        raw_ = true;
        g_tty_raw = 1;
    }
}

HostKeyboard::~HostKeyboard() {
    if (raw_) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
        g_tty_raw = 0;
    }
}

// Reads one byte into `pending_` when one is there without waiting.
bool HostKeyboard::fill_pending() {
    if (pending_ >= 0) return true;
    if (at_end_) return false;
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    int r;
    do r = poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    if (r <= 0 || !(p.revents & (POLLIN | POLLHUP))) return false;
    int c = read_byte();
    if (c < 0) {
        at_end_ = true;
        return false;
    }
    pending_ = c;
    return true;
}

bool HostKeyboard::key_waiting() { return fill_pending(); }

int HostKeyboard::read_key() {
    if (pending_ >= 0) {
        int c = pending_;
        pending_ = -1;
        return c;
    }
    if (at_end_) return -1;
    int c = read_byte();
    if (c < 0) at_end_ = true;
    return c;
}

void HostKeyboard::drop_typeahead() {
    // Only keys typed on a terminal are dropped; piped input is a script.
    if (!terminal_) return;
    pending_ = -1;
    tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace velk
