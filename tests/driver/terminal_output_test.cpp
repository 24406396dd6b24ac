// Screen control and colours reach a terminal only: a pipe or a file gets
// plain text, and so does a terminal with NO_COLOR set or TERM=dumb. The
// report prints the report alone, without the start-up's lines.
#include <gtest/gtest.h>

#include "support/mkfs_images.h"
#include "support/process_runner.h"
#include "support/pty_process.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// Runs the built command on a real floppy image, with its streams captured or on a
// pseudo-terminal, and searches the output for the escape byte 0x1b. Finding none proves that
// neither colour nor screen control was sent, as both start with it. Two kinds of run matter: "-q"
// fails in the start-up, which clears the screen on a terminal, and "--report" leaves the clear
// out but uses colour. The last tests check which start-up lines a report leaves out.
const std::string kClear = "\x1b[2J\x1b[;H";
const std::string kBanner = "VELK.EXE ver.2.11  FAT12/FAT16 disk optimiser\n";

// A floppy with a file on it, so the report's map has cells of several kinds.
class FloppyRun : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so a missing mkfs.fat or mcopy shows
    // up as a set-up failure and not as wrong output.
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440"));
        ASSERT_TRUE(write_file(dir.file("h.txt"), std::vector<uint8_t>(3000, 'h')));
        ASSERT_TRUE(run_quiet("mcopy -i " + img + " " + dir.file("h.txt") + " ::H.TXT"));
    }
    // Must stay declared before img, whose initialiser calls dir.file(): members are initialised
    // in the order of their declaration.
    ScratchDir dir;
    std::string img = dir.file("floppy.img");
};

struct PlainCase {
    const char* name;
    std::vector<std::string> args;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from FloppyRun.
class PlainTextToFiles : public FloppyRun, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainTextToFiles, NoEscapeSequenceOnEitherStream) {
    ProcessResult r = run_process({VELK_BINARY, GetParam().args, {{"VELK_DRIVE_C", img}}, "", dir.path()});
    // Without this, a run that printed nothing would pass the two searches below.
    EXPECT_NE(r.out.size() + r.err.size(), 0u);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, PlainTextToFiles,
                         ::testing::Values(PlainCase{"parse_error", {"-q"}},
                                           PlainCase{"usage", {"-?"}},
                                           PlainCase{"help", {"--help"}},
                                           PlainCase{"demo_run", {"-d", "C:"}},
                                           PlainCase{"report_with_map", {"--report", "C:"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FloppyRun, ATerminalGetsTheScreenClearBeforeTheBanner) {
    // No drive is mapped, as the unknown switch ends the run before one is needed.
    TerminalResult r = run_on_terminal(VELK_BINARY, {"-q"}, {{"TERM", "xterm"}});
    if (!r.ran) GTEST_SKIP() << "no pseudo-terminal on this host";
    EXPECT_EQ(r.exit_status, 255);
    // rfind with position 0 can match only at the front, so this is a prefix test. The text stops
    // short of the line end, which a terminal may turn from "\n" into "\r\n".
    EXPECT_EQ(r.screen.rfind(kClear + "VELK.EXE ver.2.11", 0), 0u) << r.screen;
}

TEST_F(FloppyRun, ATerminalReportIsColoured) {
    TerminalResult r = run_on_terminal(VELK_BINARY, {"--report", "C:"},
                                       {{"TERM", "xterm"}, {"VELK_DRIVE_C", img}});
    if (!r.ran) GTEST_SKIP() << "no pseudo-terminal on this host";
    EXPECT_EQ(r.exit_status, 0) << r.screen;
    EXPECT_NE(r.screen.find("\x1b[0m"), std::string::npos) << r.screen;
    // The report alone: no screen clear in front of it.
    EXPECT_EQ(r.screen.find(kClear), std::string::npos) << r.screen;
}

struct PlainTerminalCase {
    const char* name;
    std::map<std::string, std::string> env;
};

class PlainTerminal : public FloppyRun, public ::testing::WithParamInterface<PlainTerminalCase> {};

TEST_P(PlainTerminal, NoEscapeSequence) {
    // A copy, because the parameter is const and the drive has to be added.
    std::map<std::string, std::string> env = GetParam().env;
    env["VELK_DRIVE_C"] = img;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-q"},
                                                 std::vector<std::string>{"--report", "C:"}}) {
        TerminalResult r = run_on_terminal(VELK_BINARY, args, env);
        if (!r.ran) GTEST_SKIP() << "no pseudo-terminal on this host";
        // Each run must show its own text first, or the missing escape byte would prove nothing.
        const char* what = args[0] == "-q" ? "VELK.EXE ver.2.11" : "Report of drive C:";
        EXPECT_NE(r.screen.find(what), std::string::npos) << r.screen;
        EXPECT_EQ(r.screen.find('\x1b'), std::string::npos) << args[0] << ": " << r.screen;
    }
}

// The first row keeps TERM=xterm, so NO_COLOR alone has to turn the sequences off.
INSTANTIATE_TEST_SUITE_P(Settings, PlainTerminal,
                         ::testing::Values(PlainTerminalCase{"no_color", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}},
                                           PlainTerminalCase{"dumb_terminal", {{"TERM", "dumb"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FloppyRun, ReportPrintsNothingOfTheStartUp) {
    ProcessResult r = run_process({VELK_BINARY, {"--report", "C:"}, {{"VELK_DRIVE_C", img}}, "", dir.path()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Report of drive C:", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("VELK.EXE"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Options : "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(FloppyRun, ReportParseErrorsShowAsBefore) {
    ProcessResult r = run_process({VELK_BINARY, {"--report", "-q", "C:"}, {{"VELK_DRIVE_C", img}}, "", dir.path()});
    EXPECT_EQ(r.exit_status, 255);
    // A fault brings the banner back, which a report that succeeds leaves out; the option echo
    // stays away.
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Error : Parameter error.\n");
}

}  // namespace
}  // namespace velk::test
