/*
 * Runs a child with its standard output and error on the slave side of a pseudo-terminal and its
 * standard input on /dev/null, while the parent gathers what arrives at the master. The parent
 * drains the master before it waits, since a child blocked on a full terminal buffer would never
 * exit. A failed openpty or fork gives back the default result, with ran still false.
 */
#include "support/pty_process.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velk::test {

TerminalResult run_on_terminal(const std::string& binary, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env,
                               const std::string& cwd) {
    TerminalResult result;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;

    std::vector<std::string> env_strings{"PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{binary};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        close(master);
        close(slave);
        return result;
    }
    if (pid == 0) {
        close(master);
        int in = open("/dev/null", O_RDONLY);
        if (in < 0) _exit(127);
        dup2(in, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execve(binary.c_str(), argv.data(), envp.data());
        // A child that could not be set up or started ends with 127, and the caller still sees ran
        // as true.
        _exit(127);
    }
    // With its own slave descriptor open, the parent would itself count as a writer, and the read
    // loop would never end.
    close(slave);
    // The master reads until every writer of the slave is gone (EIO on Linux).
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            result.screen.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.ran = true;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

}  // namespace velk::test
