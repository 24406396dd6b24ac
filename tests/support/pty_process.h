#pragma once
// Runs a built executable with standard output and standard error on a
// pseudo-terminal, as from an interactive shell, and collects what reached
// the terminal. The environment is exactly PATH plus the given variables, so
// the caller's TERM or NO_COLOR cannot change what the child sees.
#include <map>
#include <string>
#include <vector>

namespace velk::test {

struct TerminalResult {
    bool ran = false;      // false: no pseudo-terminal on this host
    int exit_status = -1;  // -1 when it did not exit normally
    std::string screen;    // both streams as the terminal got them (\n as \r\n)
};

TerminalResult run_on_terminal(const std::string& binary, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env,
                               const std::string& cwd = "");

}  // namespace velk::test
