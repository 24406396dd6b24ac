// scripts/deps.sh --check: what each mode asks for, looked up on a PATH the
// test lays out, so the answer does not depend on this machine's tools.
// The libraries (GoogleTest, the fuzz runtime) are looked for as files at
// their fixed places, so where they follow the commands' packages the cases
// accept them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace {

using velk::test::ProcessResult;
using velk::test::run_process;
using velk::test::TempDir;

const std::string kScript = std::string(VELK_SOURCE_DIR) + "/scripts/deps.sh";

// deps.sh under bash with PATH holding only `tools` (empty stand-ins).
ProcessResult check(const std::vector<std::string>& args, const std::vector<std::string>& tools) {
    TempDir bin;
    for (const std::string& tool : tools) {
        bin.write(tool, "#!/bin/sh\n");
        ::chmod(bin.file(tool).c_str(), 0755);
    }
    std::vector<std::string> all{kScript};
    all.insert(all.end(), args.begin(), args.end());
    velk::test::ProcessSpec proc;
    proc.binary = "/bin/bash";
    proc.args = all;
    proc.env = {{"PATH", bin.path()}};
    return run_process(proc);
}

const std::vector<std::string> kDemoTools{"cmake", "g++", "make", "mkfs.fat", "fsck.fat", "mcopy"};
const std::vector<std::string> kTestTools{"python3", "mandoc", "fusefat", "fusermount3"};

struct DepsCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> tools;
    int status;
    std::string command;  // the install line expected on standard error; empty: none
    // false: packages found by file (the test mode's libraries, the fuzz
    // runtime) may follow on this machine.
    bool exact = true;
};

void PrintTo(const DepsCase& c, std::ostream* os) { *os << c.name; }

class DepsScript : public ::testing::TestWithParam<DepsCase> {};

TEST_P(DepsScript, AsksForWhatIsMissingAndNothingElse) {
    const DepsCase& c = GetParam();
    const ProcessResult r = check(c.args, c.tools);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.command.empty()) {
        // Quiet when all is there; the usage line otherwise.
        EXPECT_EQ(r.err.empty(), c.status == 0) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err, "usage: scripts/deps.sh [--check] demo|test|ci\n");
        }
    } else {
        const size_t at = r.err.find("\n" + c.command);
        ASSERT_NE(at, std::string::npos) << r.err;
        const char after = r.err[at + 1 + c.command.size()];
        if (c.exact) {
            EXPECT_EQ(after, '\n') << r.err;
        } else {
            EXPECT_TRUE(after == '\n' || after == ' ') << r.err;
        }
    }
}

std::vector<std::string> with(std::vector<std::string> tools, const std::vector<std::string>& more) {
    tools.insert(tools.end(), more.begin(), more.end());
    return tools;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DepsScript,
    ::testing::Values(
        DepsCase{"demo_on_a_bare_machine", {"--check", "demo"}, {}, 1,
                 "sudo apt-get install -y --no-install-recommends cmake g++ make dosfstools mtools"},
        DepsCase{"demo_with_everything_is_quiet", {"--check", "demo"}, kDemoTools, 0, ""},
        DepsCase{"one_of_two_dosfstools_commands_missing_asks_once",
                 {"--check", "demo"}, {"cmake", "g++", "make", "mkfs.fat", "mcopy"}, 1,
                 "sudo apt-get install -y --no-install-recommends dosfstools"},
        DepsCase{"test_adds_python3_mandoc_and_fuse", {"--check", "test"}, kDemoTools, 1,
                 "sudo apt-get install -y --no-install-recommends python3 mandoc fusefat fuse3", false},
        DepsCase{"test_with_everything_is_quiet",
                 {"--check", "test"}, with(kDemoTools, kTestTools), 0, ""},
        DepsCase{"ci_adds_clang", {"--check", "ci"}, with(kDemoTools, kTestTools), 1,
                 "sudo apt-get install -y --no-install-recommends clang", false},
        DepsCase{"an_unknown_mode_is_a_usage_error", {"--check", "everything"}, kDemoTools, 2, ""},
        DepsCase{"no_mode_is_a_usage_error", {}, kDemoTools, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DepsScriptOnThisMachine, TheTestModeFindsEverythingTheSuiteRanWith) {
    // The suite itself needs all of it, so here nothing is missing and the
    // script says nothing.
    velk::test::ProcessSpec proc;
    proc.binary = "/bin/bash";
    proc.args = {kScript, "--check", "test"};
    const ProcessResult r = run_process(proc);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
