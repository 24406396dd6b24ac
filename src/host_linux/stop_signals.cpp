/*
 * Turns SIGINT, SIGTERM and SIGHUP into a recorded value and a byte in a pipe, which ordinary code
 * can poll or wait on. The signals the caller ignores are noted first; watch() then opens the pipe
 * and installs one handler for the others. The first signal wakes a waiter through the pipe, later
 * ones get a line on standard error.
 */
#include "host_linux/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace velk::stop_signals {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler reaches these only through statics; there is one run per
// process.
volatile sig_atomic_t g_asked = 0;
volatile sig_atomic_t g_count = 0;
int g_wake[2] = {-1, -1};
bool g_caller_ignores[3] = {false, false, false};
bool g_noted = false;

constexpr char kUnderWay[] =
    "velk: the stop is under way: velk ends as soon as the volume is consistent\n";

// Only async-signal-safe calls: write.
void on_stop_signal(int sig) {
    const int saved_errno = errno;
    // The first signal stays on record: SIGTERM after Ctrl-C still leaves SIGINT.
    if (g_asked == 0) g_asked = sig;
    if (g_count < 2) g_count = g_count + 1;
    if (g_count >= 2) {
        (void)!write(STDERR_FILENO, kUnderWay, sizeof kUnderWay - 1);
    } else if (g_wake[1] >= 0) {
        (void)!write(g_wake[1], "!", 1);
    }
    errno = saved_errno;
}

bool ignored_now(int sig) {
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

}  // namespace

void note_caller_dispositions() {
    // Once watch() has installed its handler, a new look would no longer find SIG_IGN.
    if (g_noted) return;
    for (int k = 0; k < 3; ++k) g_caller_ignores[k] = ignored_now(kStopSignals[k]);
    g_noted = true;
}

void watch() {
    note_caller_dispositions();
    if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // Blocks all three during the handler, so none interrupts another between testing and setting
    // g_asked.
    for (int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int k = 0; k < 3; ++k) {
        if (g_caller_ignores[k]) continue;
        sigaction(kStopSignals[k], &sa, nullptr);
    }
}

int asked() { return g_asked; }

int wake_fd() { return g_wake[0]; }

// The loop ends when the non-blocking pipe is empty; a blocking one would hang there.
bool take_wake() {
    if (g_wake[0] < 0) return false;
    bool held = false;
    char buf[16];
    while (read(g_wake[0], buf, sizeof buf) > 0) held = true;
    return held;
}

const char* name_of(int sig) {
    switch (sig) {
    case SIGINT: return "Ctrl-C";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a stop request";
    }
}

}  // namespace velk::stop_signals
