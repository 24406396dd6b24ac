#pragma once
// Runs a built executable as a user would: its own arguments, environment
// (VELK* variables of the caller removed, the given ones in place of the
// caller's), working directory and standard input; both output streams
// captured apart.
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velk::test {

struct ProcessResult {
    int exit_status = -1;  // -1 when it did not exit normally
    std::string out, err;
};

struct ProcessSpec {
    std::string binary;
    std::vector<std::string> args;  // without argv[0]
    std::map<std::string, std::string> env;
    std::string stdin_text;  // fed through a file; empty: an empty input
    std::string cwd;         // empty: the caller's
    bool merge_streams = false;  // standard error into `out`, in write order
};

ProcessResult run_process(const ProcessSpec& proc);


}  // namespace velk::test
