#pragma once
// Running the built tools and the real FAT tools from end-to-end tests, in a
// private temporary directory per test.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velk::e2e {

using TempDir = velk::test::TempDir;

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

// Runs argv[0] (a path, or a name looked up in PATH) with a clean environment
// plus `env`, standard input read from `stdin_bytes` through a file (so it
// is not a terminal), and captures both streams.
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
              const std::string& stdin_bytes = "");

// Runs a command and fails the current test when it does not exit with 0.
void must(const std::vector<std::string>& argv);

// Every regular file below dir, by path relative to it, with its bytes.
std::map<std::string, std::vector<uint8_t>> read_tree(const std::string& dir);

// The files of a volume image as mtools reads them back.
std::map<std::string, std::vector<uint8_t>> mtools_files(const std::string& image, TempDir& tmp,
                                                          const std::string& subdir);

}  // namespace velk::e2e
