// Ctrl-Z while the keyboard holds the terminal raw: the shell gets the
// terminal back as it gave it, the process stops; continued in the
// background it leaves the terminal alone, continued in the foreground it is
// raw again.
//
// The keyboard runs in a job of its own on a pseudo-terminal, as under a
// shell: a controlling process owns the terminal and starts the job in its
// own process group in the foreground (a job of an orphaned group would not
// stop at Ctrl-Z at all). The test drives that owner through a pipe and reads
// the terminal's flags from its own side.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "host_linux/host_platform.h"
#include "support/pty_pair.h"

namespace velk {
namespace {

// Waits for one byte on `fd`; 0 when none came within 10 s (a broken handler
// must fail the test, not hang it).
char next_byte(int fd) {
    struct pollfd p {fd, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, 10000) != 1 || read(fd, &c, 1) != 1) return 0;
    return c;
}

void send_byte(int fd, char c) { (void)!write(fd, &c, 1); }

// The job: the keyboard on the terminal, one key, then the end of the run.
[[noreturn]] void keyboard_job(int slave, int go, int report) {
    char c = 0;
    if (read(go, &c, 1) != 1) _exit(10);
    dup2(slave, STDIN_FILENO);
    int key = -1;
    {
        HostKeyboard kb;
        send_byte(report, 'r');
        key = kb.read_key();
    }
    _exit(key == 'q' ? 0 : 11);
}

// The terminal's owner: starts the job in the foreground, tells the test
// when the job stops, and moves the foreground on request.
[[noreturn]] void terminal_owner(int slave, int commands, int report) {
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(20);
    signal(SIGTTOU, SIG_IGN);  // the owner hands the foreground around
    int go[2];
    if (pipe(go) != 0) _exit(21);
    pid_t job = fork();
    if (job < 0) _exit(22);
    if (job == 0) {
        setpgid(0, 0);
        keyboard_job(slave, go[0], report);
    }
    setpgid(job, job);
    tcsetpgrp(slave, job);
    send_byte(go[1], 'g');
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) != job) _exit(23);
        if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
        if (!WIFSTOPPED(status)) _exit(24);
        send_byte(report, WSTOPSIG(status) == SIGTSTP ? 'S' : WSTOPSIG(status) == SIGTTIN ? 'I' : '?');
        const char command = next_byte(commands);
        // 'b': continue in the background; 'f': continue in the foreground.
        tcsetpgrp(slave, command == 'f' ? job : getpgrp());
        kill(job, SIGCONT);
    }
}

using Pty = test::PtyPair;

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { (void)!pipe(fd); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
};

TEST(JobControl, StopRestoresTheTerminalAndForegroundContinueSetsItRawAgain) {
    Pty pty;
    if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal on this host";
    const tcflag_t before = pty.lflag();
    ASSERT_FALSE(pty.raw());
    Pipe commands, report;
    pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        close(pty.master);
        terminal_owner(pty.slave, commands.fd[0], report.fd[1]);
    }
    const int from = report.fd[0], to = commands.fd[1];
    auto finish = [&] {
        kill(-owner, SIGKILL);
        int status = 0;
        waitpid(owner, &status, 0);
        return status;
    };

    ASSERT_EQ(next_byte(from), 'r') << "the job did not start";
    EXPECT_TRUE(pty.raw());

    // Ctrl-Z, typed on the terminal.
    ASSERT_EQ(write(pty.master, "\x1a", 1), 1);
    if (next_byte(from) != 'S') {
        finish();
        FAIL() << "Ctrl-Z did not stop the job";
    }
    EXPECT_EQ(pty.lflag(), before) << "stopped with the terminal raw";

    // bg: the job reads the terminal from the background and stops at that
    // (SIGTTIN), after its continue handler ran; the terminal stays as the
    // shell has it.
    send_byte(to, 'b');
    if (next_byte(from) != 'I') {
        finish();
        FAIL() << "the job did not stop reading in the background";
    }
    EXPECT_EQ(pty.lflag(), before) << "a background job set the terminal raw";

    // fg: raw again.
    send_byte(to, 'f');
    bool raw_again = false;
    for (int i = 0; i < 1000 && !raw_again; ++i) {
        raw_again = pty.raw();
        if (!raw_again) usleep(5000);
    }
    EXPECT_TRUE(raw_again);

    // The key ends the job: a single key is read without a line end.
    ASSERT_EQ(write(pty.master, "q", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pty.lflag(), before);
}

}  // namespace
}  // namespace velk
