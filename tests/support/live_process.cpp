/*
 * Runs a child on a pseudo-terminal or a pair of pipes and gathers what it prints in output_,
 * which grows only in read_some. The constructor forks: the child goes into exec_child and never
 * returns, while the parent keeps the terminal's master in both input_ and output_fd_, or two
 * separate pipe ends. wait_for and finish both draw on read_some, so output that arrives during
 * one is kept for the other. Once finish has reaped the child, reaped_ stops later signals to a
 * pid that the system may have reused.
 */
#include "support/live_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace velk::test {

namespace {

[[noreturn]] void exec_child(const LiveSpec& launch, int in, int out) {
    if (launch.terminal) {
        // Only a session leader can take a controlling terminal, so setsid comes before TIOCSCTTY.
        setsid();
        if (ioctl(in, TIOCSCTTY, 0) != 0) _exit(126);
    }
    // dup2 leaves its copies without close-on-exec: these three outlive execve, while the
    // O_CLOEXEC pipe ends do not.
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // An ignored signal stays ignored across execve, whereas a handler would be reset.
    for (int sig : launch.ignored_signals) signal(sig, SIG_IGN);
    std::vector<std::string> env_strings{"PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : launch.env) env_strings.push_back(k + "=" + v);
    // Pointers are taken only after env_strings has stopped growing, since a reallocation would
    // move the strings.
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{launch.binary};
    arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    execve(launch.binary.c_str(), argv.data(), envp.data());
    _exit(127);
}

}  // namespace

LiveProcess::LiveProcess(const LiveSpec& launch) {
    int child_in = -1, child_out = -1;
    if (launch.terminal) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        input_ = output_fd_ = master;
        child_in = child_out = slave;
    } else {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        input_ = in[1];
        output_fd_ = out[0];
        child_in = in[0];
        child_out = out[1];
    }
    pid_ = fork();
    if (pid_ == 0) {
        if (launch.terminal) close(input_);
        exec_child(launch, child_in, child_out);
    }
    // The parent gives up the child's ends; a write end left open here would keep a pipe from ever
    // reporting its end.
    close(child_in);
    if (child_out != child_in) close(child_out);
}

LiveProcess::~LiveProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (input_ >= 0) close(input_);
    // On a terminal both members hold one descriptor, which must be closed once.
    if (output_fd_ >= 0 && output_fd_ != input_) close(output_fd_);
}

bool LiveProcess::send(const std::string& bytes) {
    return input_ >= 0 && write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool LiveProcess::read_some(int timeout_ms) {
    struct pollfd p {output_fd_, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    char buf[4096];
    const ssize_t n = read(output_fd_, buf, sizeof buf);
    if (n <= 0) return false;  // the end (EIO on a terminal's master)
    output_.append(buf, static_cast<size_t>(n));
    return true;
}

bool LiveProcess::wait_for(const std::string& text) {
    // The search covers all output so far, so text seen earlier matches again at once.
    while (output_.find(text) == std::string::npos)
        if (!read_some(60000)) return false;
    return true;
}

void LiveProcess::signal(int sig) {
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

void LiveProcess::finish() {
    if (pid_ <= 0 || reaped_) return;
    // A pipe's writer must be closed, or a child that reads to the end
    // would wait for the test.
    if (input_ != output_fd_ && input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    while (read_some(60000)) {
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {  // silent for a minute: hung
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    reaped_ = true;
    if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) killed_by_ = WTERMSIG(status);
}

unsigned LiveProcess::terminal_lflag() const {
    struct termios t {};
    if (output_fd_ < 0 || tcgetattr(output_fd_, &t) != 0) return 0;
    return static_cast<unsigned>(t.c_lflag);
}

}  // namespace velk::test
