// The host keyboard: piped bytes in order, and a terminal in raw mode that is
// put back on every way out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "host_linux/host_platform.h"
#include "support/pty_pair.h"
#include "support/process_runner.h"

namespace velk {
namespace {

// Puts `fd` in place of standard input for the scope.
class StdinSwap {
public:
    // The copy of the old standard input is taken in the initializer, before dup2() replaces it in
    // the body. A HostKeyboard declared after the swap is destroyed first, so it still finds the
    // terminal on descriptor 0 when it restores it.
    explicit StdinSwap(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~StdinSwap() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

TEST(HostKeyboard, FileBytesInOrderThenEnd) {
    test::TempDir dir;
    // Three bytes: 'y', Escape and 'n'. The hex escape ends before 'n', which is not a hex digit.
    dir.write("keys", "y\x1bn");
    int fd = open(dir.file("keys").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    StdinSwap swap(fd);
    // dup2() made a descriptor of its own, so standard input stays open.
    close(fd);
    HostKeyboard kb;
    EXPECT_TRUE(kb.key_waiting());
    kb.drop_typeahead();  // a script's keys are never dropped
    EXPECT_TRUE(kb.key_waiting());
    EXPECT_EQ(kb.read_key(), 'y');
    EXPECT_EQ(kb.read_key(), 0x1b);
    EXPECT_TRUE(kb.key_waiting());
    EXPECT_EQ(kb.read_key(), 'n');
    EXPECT_FALSE(kb.key_waiting());
    // The end is reported by read_key() only. key_waiting() says false both here and on a pipe
    // that is merely empty.
    EXPECT_EQ(kb.read_key(), -1);
    EXPECT_FALSE(kb.key_waiting());
}

TEST(HostKeyboard, EmptyInputIsEnd) {
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    StdinSwap swap(fd);
    close(fd);
    HostKeyboard kb;
    EXPECT_FALSE(kb.key_waiting());
    EXPECT_EQ(kb.read_key(), -1);
}

TEST(HostKeyboard, PipeWaitsWithoutBlocking) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    StdinSwap swap(p[0]);
    close(p[0]);
    HostKeyboard kb;
    EXPECT_FALSE(kb.key_waiting());  // nothing written yet, writer still open
    ASSERT_EQ(write(p[1], "ab", 2), 2);
    EXPECT_TRUE(kb.key_waiting());
    EXPECT_EQ(kb.read_key(), 'a');
    // Closing the writer does not discard the 'b' still in the pipe; it has to come out before the
    // end is reported.
    close(p[1]);
    EXPECT_TRUE(kb.key_waiting());
    EXPECT_EQ(kb.read_key(), 'b');
    EXPECT_FALSE(kb.key_waiting());
    EXPECT_EQ(kb.read_key(), -1);
}

using Pty = test::PtyPair;

TEST(HostKeyboard, TerminalRawWhileAliveAndRestored) {
    Pty pty;
    if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal on this host";
    const tcflag_t before = pty.lflag();
    // Line mode and echo must be on at the start, or finding them off later would prove nothing.
    ASSERT_TRUE(before & ICANON);
    ASSERT_TRUE(before & ECHO);
    StdinSwap swap(pty.slave);
    {
        HostKeyboard kb;
        // Not raw would make the read below wait for a line end forever.
        ASSERT_FALSE(pty.lflag() & ICANON);
        EXPECT_FALSE(pty.lflag() & ECHO);
        // Signal keys stay active, so Ctrl-C and Ctrl-Z still work while the terminal is raw.
        EXPECT_TRUE(pty.lflag() & ISIG);
        EXPECT_FALSE(kb.key_waiting());
        // A single key, no line end needed.
        ASSERT_EQ(write(pty.master, "k", 1), 1);
        struct pollfd p {STDIN_FILENO, POLLIN, 0};
        // Gives the byte up to 5 s to pass from the master to the slave side; key_waiting() itself
        // does not wait.
        poll(&p, 1, 5000);
        ASSERT_TRUE(kb.key_waiting());
        EXPECT_EQ(kb.read_key(), 'k');
        // Typed ahead, then dropped.
        ASSERT_EQ(write(pty.master, "xyz", 3), 3);
        poll(&p, 1, 5000);
        kb.drop_typeahead();
        EXPECT_FALSE(kb.key_waiting());
    }
    // The inner scope has ended the keyboard, while the swap still holds the terminal.
    EXPECT_EQ(pty.lflag(), before);
}

TEST(HostKeyboard, TerminalRestoredWhenASignalEndsTheProcess) {
    Pty pty;
    if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal on this host";
    const tcflag_t before = pty.lflag();
    // The signal has to end a whole process, so a child takes it and the parent looks at the
    // terminal afterwards.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pty.slave, STDIN_FILENO);
        HostKeyboard kb;
        struct termios t {};
        tcgetattr(STDIN_FILENO, &t);
        if (t.c_lflag & ICANON) _exit(3);  // not raw: the test fails below
        raise(SIGTERM);
        // Reached only if the signal did not end the process.
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Death by the signal itself is required: a handler that restored the terminal and then called
    // exit() would fail here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(pty.lflag(), before);
}

TEST(HostKeyboard, SignalIgnoredByTheCallerStaysIgnored) {
    Pty pty;
    if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal on this host";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pty.slave, STDIN_FILENO);
        // Set before the keyboard is built, as nohup does for its command. A handler installed
        // regardless would end the child, and the exit code 5 would never be seen.
        signal(SIGHUP, SIG_IGN);
        HostKeyboard kb;
        raise(SIGHUP);
        _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

}  // namespace
}  // namespace velk
