#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "host_linux/host_platform.h"
#include "host_linux/stop_signals.h"

namespace velk {

namespace {

// The terminal settings to put back, and the raw ones to set again after a
// stop. A signal handler can only reach them through a static; there is one
// terminal per process.
struct termios g_saved_tty;
struct termios g_raw_tty;
volatile sig_atomic_t g_tty_raw = 0;
// The keyboard wants the terminal raw (it is alive and got it raw once);
// between a stop and the next continue in the foreground it is not.
volatile sig_atomic_t g_want_raw = 0;

constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void restore_and_reraise(int sig) {
    if (g_tty_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
        g_tty_raw = 0;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

bool in_foreground() {
    const pid_t fg = tcgetpgrp(STDIN_FILENO);
    return fg != -1 && fg == getpgrp();
}

// Ctrl-Z: the shell gets its terminal back as it gave it, then the process
// stops as it would without this handler. Everything here is
// async-signal-safe (tcsetattr, sigaction, sigprocmask, raise).
void stop_with_terminal_restored(int sig) {
    const int saved_errno = errno;
    if (g_tty_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
        g_tty_raw = 0;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction ours {};
    sigaction(sig, &dfl, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // The signal is blocked while its handler runs: unblocking it lets the
    // raise below stop the process right here.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Continued: catch the next Ctrl-Z again. SIGCONT has set raw already
    // when the process is back in the foreground.
    sigaction(sig, &ours, nullptr);
    errno = saved_errno;
}

// Continued (fg, or a kill -CONT): raw again, but only in the foreground; a
// background job that changed the terminal would only be stopped by SIGTTOU.
void raw_again_in_foreground(int) {
    const int saved_errno = errno;
    if (g_want_raw && !g_tty_raw && in_foreground()) {
        if (tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_tty) == 0) g_tty_raw = 1;
    }
    errno = saved_errno;
}

// Installs `handler` for `sig` unless the caller has the signal ignored (nohup,
// a background job): what is ignored stays ignored.
bool catch_unless_ignored(int sig, void (*handler)(int)) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return false;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(sig, &sa, nullptr) == 0;
}

// Ctrl-C's byte: what a wait for a key returns when a stop request came.
constexpr int kCtrlC = 3;

// While the move holds stop requests, a wait for a key (the abort question)
// ends at one: the request is the answer.
bool woken_by_stop_request() {
    const int wake = stop_signals::wake_fd();
    if (wake < 0) return false;
    struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
    int r;
    do r = poll(p, 2, -1);
    while (r < 0 && errno == EINTR);
    // The pipe is asked, not the poll's result: a request that came while
    // the poll returned for the input (its end, say) still wins.
    return stop_signals::take_wake();
}

int read_byte() {
    unsigned char c = 0;
    for (;;) {
        if (woken_by_stop_request()) return kCtrlC;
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
    // A signal the caller already ignores cannot end the process, so there
    // is nothing to restore for it.
    for (int sig : kFatalSignals) catch_unless_ignored(sig, restore_and_reraise);
    g_raw_tty = raw;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        raw_ = true;
        g_tty_raw = 1;
        g_want_raw = 1;
        job_control_ = catch_unless_ignored(SIGCONT, raw_again_in_foreground) &&
                       catch_unless_ignored(SIGTSTP, stop_with_terminal_restored);
    }
}

HostKeyboard::~HostKeyboard() {
    if (raw_) {
        g_want_raw = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
        g_tty_raw = 0;
        if (job_control_) {
            signal(SIGTSTP, SIG_DFL);
            signal(SIGCONT, SIG_DFL);
        }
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
