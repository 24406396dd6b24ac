/*
 * Runs one child process to its end and hands back its exit status and output. Standard input and
 * both outputs go through files in a temporary directory rather than pipes, so a child that writes
 * a lot cannot block on a full pipe while the parent waits. The argument and environment arrays
 * are built before the fork, and the output files are read only after the wait.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace velk::test {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ProcessResult run_process(const ProcessSpec& proc) {
    ProcessResult result;
    TempDir io;
    const std::string in_path = io.file("stdin"), out_path = io.file("stdout"),
                      err_path = io.file("stderr");
    io.write("stdin", proc.stdin_text);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // A variable given for the run replaces the caller's, not doubles it.
        const bool given = proc.env.count(entry.substr(0, entry.find('='))) != 0;
        // rfind from position 0 tests only the start of the entry: VELKX=1 is dropped, MYVELK=1
        // stays.
        if (entry.rfind("VELK", 0) != 0 && !given) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : proc.env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers lead into env_strings, which must not grow from here on.
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings{proc.binary};
    arg_strings.insert(arg_strings.end(), proc.args.begin(), proc.args.end());
    std::vector<char*> argv;
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        // When merged, descriptors 1 and 2 share one open file and so one offset, which keeps the
        // writes in order; the stderr file then stays empty.
        dup2(proc.merge_streams ? out : err, 2);
        if (!proc.cwd.empty() && chdir(proc.cwd.c_str()) != 0) _exit(127);
        execve(proc.binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

}  // namespace velk::test
