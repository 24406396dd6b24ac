// The start-up range, byte for byte on both streams.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

// Feeds command lines to run_startup and compares its result and the exact text on both streams. A
// result of 0 means the run may go on, 1 that help or the version was printed and nothing is left
// to do, and -1 that a fault was reported. The banner goes to standard output and the screen clear
// to standard error, so the two are compared apart and their order is checked in the combined
// text. The later tests look at the drive settings left in the context and the fake DOS layer.
const std::string kClear = "\x1b[2J\x1b[;H";
const std::string kBanner = "VELK.EXE ver.2.11  FAT12/FAT16 disk optimiser\n";

struct StartupCase {
    const char* name;
    std::vector<std::string> args;  // without the program name
    // An empty string means that no file exists at all, so a row that needs a data file without
    // options in it uses "\n".
    std::string data_file;          // VELK.DAT, when not empty
    int result;
    std::string out;  // after the banner
    std::string err;  // after the screen clear
};

// Taken from print_usage itself, so the rows check when the usage appears and not its wording. The
// banner is not part of it; the test puts that in front.
std::string usage_text() {
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    print_usage(ctx);
    return fp.console.out_text;
}

// Options are echoed in a fixed order, whatever their order on the command line, and patterns are
// listed only with -i. Patterns from the data file count like typed ones: "/F COMMAND.COM IO.SYS ;
// system files" adds f to the echo, stores two names and drops the text from the semicolon on, and
// a bare "/F" is enough to conflict with -h. Help wins over a parameter error, and a parameter
// error hides an option conflict.
const StartupCase kCases[] = {
    {"NoOptions", {}, "", 0, "Drive : C\nOptions : \n", ""},
    {"VerifyAuto", {"-v", "-a"}, "", 0, "Drive : C\nOptions : a v \n", ""},
    {"EveryFlagInFixedOrder",
     {"-v", "-s3", "-r", "-i", "-d", "-a", "-fx", "-py", "-e", "-xt", "a:"}, "\n", 0,
     "Drive : A\nOptions : a d e f i p r s v xt \n-f\nX\n-p\nY\n", ""},
    {"HighSpeedEms", {"-h", "-xp"}, "", 0, "Drive : C\nOptions : h xp \n", ""},
    {"DumpAndNumbersNotEchoed", {"-Bdump", "-s9"}, "", 0, "Drive : C\nOptions : s \n", ""},
    {"DriveLetterUpperCase", {"d:"}, "", 0, "Drive : D\nOptions : \n", ""},
    {"PatternListingWithInfo", {"-i", "-f\\hs", "-fcommand.com", "-p*.exe"}, "", 0,
     "Drive : C\nOptions : f i p \n-f\n\\HS\nCOMMAND.COM\n-p\n*.EXE\n", ""},
    {"EmptyPatternListedAsEmptyLine", {"-i", "-f"}, "", 0, "Drive : C\nOptions : f i \n-f\n\n", ""},
    {"NoListingWithoutInfo", {"-fa"}, "", 0, "Drive : C\nOptions : f \n", ""},
    {"DataFilePatternsListed", {"-r", "-i"}, "/F COMMAND.COM IO.SYS ; system files\n", 0,
     "Drive : C\nOptions : f i r \n-f\nCOMMAND.COM\nIO.SYS\n", ""},
    {"ParamError", {"-q"}, "", -1, "", "Error : Parameter error.\n"},
    {"ParamErrorXpXt", {"-xp", "-xt"}, "", -1, "", "Error : Parameter error.\n"},
    {"NoDataFile", {"-r"}, "", -1, "", "Error : Can't open DATA file.\n"},
    {"HighSpeedWithEntry", {"-h", "-e"}, "", -1, "", "Error : Irregal options.\n"},
    {"HighSpeedWithDataFileFix", {"-h", "-r"}, "/F\n", -1, "", "Error : Irregal options.\n"},
    {"HighSpeedWithDataFilePre", {"-r", "-H"}, "/p x\n", -1, "", "Error : Irregal options.\n"},
    {"FaultBeforeConflict", {"-h", "-e", "-q"}, "", -1, "", "Error : Parameter error.\n"},
    {"UnknownLongOption", {"--bogus"}, "", -1, "", "Error : Parameter error.\n"},
    {"UsageAfterSwitch", {"-a", "-?"}, "", 1, usage_text(), ""},
    {"UsageAfterFault", {"-q", "-?"}, "", 1, usage_text(), ""},
    {"LongHelp", {"--help", "-q"}, "", 1, usage_text(), ""},
    {"LongHelpBeatsUnknownLong", {"--bogus", "--help"}, "", 1, usage_text(), ""},
};

class Startup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(Startup, StreamsAndResult) {
    const StartupCase& c = GetParam();
    test::FakePlatform fp;
    if (!c.data_file.empty()) fp.files.files["VELK.DAT"] = c.data_file;
    RunContext ctx(fp.platform);
    std::vector<std::string> args{"velk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run_startup(ctx, args), c.result);
    EXPECT_EQ(fp.console.out_text, kBanner + c.out);
    EXPECT_EQ(fp.console.err_text, kClear + c.err);
    // The screen is cleared before the banner.
    EXPECT_EQ(fp.console.both.rfind(kClear + kBanner, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Startup, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, AllFaultLinesParamFirst) {
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    // Out of memory (a 101st -f), then a missing data file, then a stray word.
    std::vector<std::string> args{"velk"};
    // The bound is inclusive: 0 to 99 fill the list, and 100 is the pattern refused.
    for (int i = 0; i <= 100; ++i) args.push_back("-f" + std::to_string(i));
    args.push_back("-rmissing.dat");
    args.push_back("X");
    EXPECT_EQ(run_startup(ctx, args), -1);
    EXPECT_EQ(fp.console.out_text, kBanner);
    // The stray word stands last on the command line but its message comes first: parsing goes on
    // after a fault, and the messages have an order of their own.
    EXPECT_EQ(fp.console.err_text, kClear +
                                       "Error : Parameter error.\n"
                                       "Error : Out of memory. \n"
                                       "Error : Can't open DATA file.\n");
}

TEST(Startup, CurrentDriveIsTheStartValue) {
    test::FakePlatform fp;
    fp.dos.current = 0;
    RunContext ctx(fp.platform);
    EXPECT_EQ(run_startup(ctx, {"velk"}), 0);
    EXPECT_EQ(ctx.opt.drive_no, 0);
    EXPECT_EQ(fp.console.out_text, kBanner + "Drive : A\nOptions : \n");
}

TEST(Startup, VersionPrintsTheBannerAlone) {
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    EXPECT_EQ(run_startup(ctx, {"velk", "-q", "--version"}), 1);
    // Neither the fault from -q nor the screen clear shows, since the combined text holds both
    // streams.
    EXPECT_EQ(fp.console.both, kBanner);
}

TEST(Startup, DriveOptionMapsTheDrive) {
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    EXPECT_EQ(run_startup(ctx, {"velk", "--drive=e:/tmp/x.img", "e:", "-a"}), 0);
    // The lower-case letter is stored as E, and the path is what follows the first colon. The
    // mapping doesn't show in the echo; the separate "e:" names the drive to work on.
    EXPECT_EQ(fp.dos.mapped, (std::map<char, std::string>{{'E', "/tmp/x.img"}}));
    EXPECT_EQ(ctx.opt.drive_no, 4);
    EXPECT_EQ(fp.console.out_text, kBanner + "Drive : E\nOptions : a \n");
}

TEST(Startup, OnlyRunsThatNeverWriteOpenReadOnly) {
    for (auto [arg, read_only] : {std::pair{"-a", false}, std::pair{"-d", true}, std::pair{"--report", true},
                                  std::pair{"--map=m.svg", true}, std::pair{"--json", true}}) {
        // A fresh platform for each argument, so that a read-only flag set by one pass can't
        // satisfy the next.
        test::FakePlatform fp;
        RunContext ctx(fp.platform);
        EXPECT_EQ(run_startup(ctx, {"velk", arg}), 0) << arg;
        EXPECT_EQ(fp.dos.read_only, read_only) << arg;
        EXPECT_EQ(ctx.read_only, read_only) << arg;
    }
}

// Standard error that is no terminal gets the same text without the clear.
TEST(Startup, NoScreenClearWithoutATerminal) {
    test::FakePlatform fp;
    fp.terminal.stderr_control = false;
    RunContext ctx(fp.platform);
    EXPECT_EQ(run_startup(ctx, {"velk", "-q"}), -1);
    EXPECT_EQ(fp.console.out_text, kBanner);
    EXPECT_EQ(fp.console.err_text, "Error : Parameter error.\n");
}

}  // namespace
}  // namespace velk
