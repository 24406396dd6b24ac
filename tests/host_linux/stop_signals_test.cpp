// The host's stop requests during the move, in a child process of their own
// (the handlers stay for the life of the process): the first is recorded
// silently, each further one is answered at once on standard error, and a
// signal the caller ignores stays ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host_linux/host_platform.h"
#include "host_linux/stop_signals.h"

namespace velk {
namespace {

struct ChildResult {
    int status = -1;
    std::string err;
};

// Runs `body` in a child with standard error on a pipe; its result is the
// child's exit status.
template <class Body>
ChildResult in_child(Body body) {
    ChildResult r;
    int p[2];
    if (pipe(p) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], STDERR_FILENO);
        close(p[0]);
        _exit(body());
    }
    close(p[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    return r;
}

TEST(StopSignals, TheFirstRequestIsHeldAndARepeatIsAnsweredAtOnce) {
    const ChildResult r = in_child([] {
        HostSignals signals;
        if (!signals.stop_asked().empty()) return 1;
        signals.hold_stop_requests();
        raise(SIGTERM);
        if (signals.stop_asked() != "SIGTERM") return 2;
        // The waiting key is woken once.
        if (stop_signals::wake_fd() < 0) return 3;
        char c = 0;
        if (read(stop_signals::wake_fd(), &c, 1) != 1) return 4;
        raise(SIGINT);
        raise(SIGHUP);
        return signals.stop_asked() == "SIGTERM" ? 0 : 5;  // the first one names the stop
    });
    EXPECT_EQ(r.status, 0);
    const std::string line = "velk: the stop is under way: velk ends as soon as the volume is consistent\n";
    EXPECT_EQ(r.err, line + line);
}

TEST(StopSignals, WhatTheCallerIgnoresStaysIgnored) {
    const ChildResult r = in_child([] {
        signal(SIGHUP, SIG_IGN);
        HostSignals signals;
        signals.hold_stop_requests();
        raise(SIGHUP);
        if (!signals.stop_asked().empty()) return 1;
        raise(SIGTERM);
        return signals.stop_asked() == "SIGTERM" ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(StopSignals, BeforeTheMoveTheInterruptEndsTheProcess) {
    const ChildResult r = in_child([] {
        HostSignals signals;
        raise(SIGINT);
        return 0;
    });
    EXPECT_EQ(r.status, 100 + SIGINT);
}

}  // namespace
}  // namespace velk
