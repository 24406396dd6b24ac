// --help: the program's usage text byte for byte, then the host section,
// every line of it marked as velk's own; -? stays the usage text alone.
#include <gtest/gtest.h>

#include <sstream>

#include "driver/driver.h"
#include "driver/usage_text.h"
#include "support/fake_platform.h"
#include "support/process_runner.h"

namespace velk {
namespace {

// Checks the host help at two levels. host_help captures the section in process, and two tests
// examine its line format and the order of its items; the last two run the built command and
// compare its whole standard output, where --help adds the section after the usage text and -?
// does not.
const std::string kBanner = "VELK.EXE ver.2.11  FAT12/FAT16 disk optimiser\n";

std::string host_help() {
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    print_host_help(ctx);
    return fp.console.out_text;
}

TEST(HostHelp, EveryLineIsMarkedAndFitsATerminal) {
    std::istringstream lines(host_help());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Searching backwards from position 0 can match only at the start of the line.
        EXPECT_EQ(line.rfind("velk: ", 0), 0u) << line;
        EXPECT_LE(line.size(), 96u) << line;
        EXPECT_NE(line.back(), ' ') << line;
    }
    // Without this, empty output would pass, since the loop would check nothing.
    EXPECT_GT(count, 10);
}

// What the section must tell, in this order: the path argument first.
TEST(HostHelp, NamesEveryHostSettingInOrder) {
    const std::string text = host_help();
    const char* kInOrder[] = {
        "velk [switches] PATH", "PATH@@OFFSET", "--drive=L:PATH", "--report", "--json",
        "--map=FILE.svg", "--zero-free", "--journal=PATH           keep the journal at PATH",
        "--no-journal             rewrite in place without a journal (a kill or power",
        "VELK_DRIVE_x", "VELK_CURRENT_DRIVE", "VELK=", "VELK_CONV_KB", "VELK_EMS_PAGES",
        "VELK_XMS_KB", "VELK_FAIL_READ", "VELK_FAIL_WRITE", "VELK_FLAKY_READ", "VELK_LOST_WRITE",
        "VELK_POWER_CUT", "Exit status: 0", "255", "See velk(1).",
    };
    size_t at = 0;
    for (const char* item : kInOrder) {
        const size_t found = text.find(item, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << item << "\n" << text;
        // The next search starts at this item, not after it, so an item may overlap the one
        // before. The assert above must stop the loop on a miss, or npos would become the next
        // start.
        at = found;
    }
}

TEST(HostHelp, BinaryPrintsTheUsageTextThenTheHostSection) {
    test::TempDir dir;
    test::ProcessResult r = test::run_process({VELK_BINARY, {"--help"}, {}, "", dir.path()});
    EXPECT_EQ(r.exit_status, 0);
    // The tail comes from the same function the command uses, so this checks how the parts are
    // joined; the wording is left to the tests above.
    EXPECT_EQ(r.out, kBanner + test::kUsageText + host_help());
    EXPECT_EQ(r.err, "");
}

TEST(HostHelp, DosHelpSwitchKeepsTheUsageTextAlone) {
    test::TempDir dir;
    test::ProcessResult r = test::run_process({VELK_BINARY, {"-?"}, {}, "", dir.path()});
    EXPECT_EQ(r.exit_status, 0);
    // Full equality, so a single added host line would fail.
    EXPECT_EQ(r.out, kBanner + test::kUsageText);
}

}  // namespace
}  // namespace velk
