// The built command, run as a user would from the README. Its streams go to
// files here, so they carry plain text: no screen clear.
#include <gtest/gtest.h>

#include "driver/usage_text.h"
#include "support/process_runner.h"

namespace velk {
namespace {

const std::string kBanner = "VELK.EXE ver.2.11  FAT12/FAT16 disk optimiser\n";
const std::string kUsage = test::kUsageText;

struct BinaryCase {
    const char* name;
    std::vector<std::string> args;
    std::string data_file;  // VELK.DAT in the working directory, when not empty
    int status;
    std::string out;
    std::string err;
};

const BinaryCase kCases[] = {
    {"Usage", {"-?"}, "", 0, kBanner + kUsage, ""},
    {"UsageAfterBadSwitch", {"-q", "/?"}, "", 0, kBanner + kUsage, ""},
    {"Version", {"--version"}, "", 0, kBanner, ""},
    {"UnknownSwitch", {"-q"}, "", 255, kBanner, "Error : Parameter error.\n"},
    {"UnknownLongOption", {"--frobnicate"}, "", 255, kBanner, "Error : Parameter error.\n"},
    {"HighSpeedWithEntry", {"-h", "-e"}, "", 255, kBanner, "Error : Irregal options.\n"},
    {"EmsAndXms", {"-xp", "-xt"}, "", 255, kBanner, "Error : Parameter error.\n"},
    {"NoDataFile", {"-r"}, "", 255, kBanner, "Error : Can't open DATA file.\n"},
    {"DataFileFixWithHighSpeed", {"-r", "-h"}, "/F COMMAND.COM IO.SYS ; system files\n", 255,
     kBanner, "Error : Irregal options.\n"},
};

class VelkBinary : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(VelkBinary, StreamsAndExitStatus) {
    const BinaryCase& c = GetParam();
    test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    if (!c.data_file.empty()) dir.write("VELK.DAT", c.data_file);
    test::ProcessResult r = test::run_process({VELK_BINARY, c.args, {}, "", dir.path()});
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, VelkBinary, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With a good start-up the echo and the pattern listing come before whatever
// the drive stage says; the lower-case default name is found too.
TEST(VelkBinary, DataFileEchoAndListing) {
    test::TempDir dir;
    dir.write("velk.dat", "/F COMMAND.COM IO.SYS ; system files\n/P \\hs\n");
    test::ProcessResult r = test::run_process(
        {VELK_BINARY, {"-r", "-i", "-d", "Q:"}, {{"VELK_CURRENT_DRIVE", "C"}}, "", dir.path()});
    const std::string echo = kBanner +
        "Drive : Q\nOptions : d f i p r \n-f\nCOMMAND.COM\nIO.SYS\n-p\n\\HS\n";
    EXPECT_EQ(r.out.substr(0, echo.size()), echo);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    // Drive Q: is not mapped: the run cannot succeed.
    EXPECT_EQ(r.exit_status, 255);
}

TEST(VelkBinary, VelkVariableNamesDataDirectory) {
    test::TempDir dir;
    dir.write("VELK.DAT", "-a -v\n");
    test::ProcessResult r = test::run_process(
        {VELK_BINARY, {"-r", "Q:"}, {{"VELK", dir.path() + "\\"}}, "", ""});
    const std::string echo = kBanner + "Drive : Q\nOptions : a r v \n";
    EXPECT_EQ(r.out.substr(0, echo.size()), echo);
}

}  // namespace
}  // namespace velk
