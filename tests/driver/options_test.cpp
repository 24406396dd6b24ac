// The DOS command line: every switch, number and drive argument.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "driver/usage_text.h"
#include "driver/driver.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

// Each row holds one command line and what parsing it must change. The test parses the words into
// a fresh context, applies the row's `expect` to a second set of start values and compares the
// two. A row therefore states only its differences, and a setting that it doesn't mention is still
// checked to have kept its start value.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;  // without the program name
    std::function<void(Options&, PatternLists&)> expect;  // changes from the start values
};

// The settings after set_defaults with the current drive D: (3), so that a
// drive argument is visible.
Options start_values() {
    // Apart from the drive, this is a freshly constructed Options, so the tables also require
    // set_defaults to leave a new context with those same values.
    Options o;
    o.drive_no = 3;
    return o;
}

// Compares field by field with EXPECT rather than ASSERT, so one failing row shows every setting
// that differs. A field added to Options goes unchecked until it gets a line here.
void expect_same(const Options& want, const Options& got) {
    EXPECT_EQ(want.drive_no, got.drive_no);
    EXPECT_EQ(want.opt_auto, got.opt_auto);
    EXPECT_EQ(want.opt_high_speed, got.opt_high_speed);
    EXPECT_EQ(want.opt_verify, got.opt_verify);
    EXPECT_EQ(want.opt_safety, got.opt_safety);
    EXPECT_EQ(want.safety_step, got.safety_step);
    EXPECT_EQ(want.opt_fix, got.opt_fix);
    EXPECT_EQ(want.opt_pre, got.opt_pre);
    EXPECT_EQ(want.opt_entry, got.opt_entry);
    EXPECT_EQ(want.opt_info, got.opt_info);
    EXPECT_EQ(want.opt_demo, got.opt_demo);
    EXPECT_EQ(want.opt_ems, got.opt_ems);
    EXPECT_EQ(want.ems_pages, got.ems_pages);
    EXPECT_EQ(want.opt_xms, got.opt_xms);
    EXPECT_EQ(want.xms_kbytes, got.xms_kbytes);
    EXPECT_EQ(want.opt_data_file, got.opt_data_file);
    EXPECT_EQ(want.opt_dump, got.opt_dump);
    EXPECT_EQ(want.dump_dir, got.dump_dir);
    EXPECT_EQ(want.error_bits, got.error_bits);
    EXPECT_EQ(want.usage_shown, got.usage_shown);
}

// Numbers are cut to 16 bits and read as signed: -s65541 gives 65541 - 65536 = 5, and -xp65535
// gives -1, which the cap of 63 leaves alone while it turns 100 into 63. A switch without a number
// keeps the earlier value, but -sx stores 0. Of -xp and -xt the first one wins; the later one sets
// ERR_PARAM and changes neither its flag nor its size, so -xt -xp9 leaves ems_pages as it was.
const ParseCase kParseCases[] = {
    {"NoArgumentsKeepsStartValues", {}, [](Options&, PatternLists&) {}},
    {"DashLowerA", {"-a"}, [](Options& o, PatternLists&) { o.opt_auto = 1; }},
    {"SlashLowerA", {"/a"}, [](Options& o, PatternLists&) { o.opt_auto = 1; }},
    {"DashUpperA", {"-A"}, [](Options& o, PatternLists&) { o.opt_auto = 1; }},
    {"SlashUpperA", {"/A"}, [](Options& o, PatternLists&) { o.opt_auto = 1; }},
    {"OnlyFirstLetterCounts", {"-ahv"}, [](Options& o, PatternLists&) { o.opt_auto = 1; }},
    {"HelpSpelledOutIsHighSpeed", {"-help"}, [](Options& o, PatternLists&) { o.opt_high_speed = 1; }},
    {"EachFlagSwitch", {"-d", "-e", "-i", "-v", "-h"},
     [](Options& o, PatternLists&) {
         // The switches come as five separate words because only the first letter of a word
         // counts: -ahv would set opt_auto alone.
         o.opt_demo = o.opt_entry = o.opt_info = o.opt_verify = o.opt_high_speed = 1;
     }},
    {"SafetyAloneKeepsStep", {"-s"}, [](Options& o, PatternLists&) { o.opt_safety = 1; }},
    {"SafetyWithNumber", {"-s10"},
     [](Options& o, PatternLists&) { o.opt_safety = 1; o.safety_step = 10; }},
    {"SafetyAloneAfterNumberKeepsIt", {"-s10", "-s"},
     [](Options& o, PatternLists&) { o.opt_safety = 1; o.safety_step = 10; }},
    {"SafetyNonDigitIsZero", {"-s10", "-sx"},
     [](Options& o, PatternLists&) { o.opt_safety = 1; o.safety_step = 0; }},
    {"SafetyNumberLow16Bits", {"-s65541"},
     [](Options& o, PatternLists&) { o.opt_safety = 1; o.safety_step = 5; }},
    {"SafetyNegative", {"-s-3"},
     [](Options& o, PatternLists&) { o.opt_safety = 1; o.safety_step = -3; }},
    {"EmsCappedAt63", {"-xp100"},
     [](Options& o, PatternLists&) { o.opt_ems = 1; o.ems_pages = 63; }},
    {"EmsXAloneIsXp", {"-x"}, [](Options& o, PatternLists&) { o.opt_ems = 1; }},
    {"EmsXNumber", {"-x8"}, [](Options& o, PatternLists&) { o.opt_ems = 1; o.ems_pages = 8; }},
    {"EmsXpNumber", {"-XP8"}, [](Options& o, PatternLists&) { o.opt_ems = 1; o.ems_pages = 8; }},
    {"EmsLaterNumberWins", {"-xp4", "-xp8"},
     [](Options& o, PatternLists&) { o.opt_ems = 1; o.ems_pages = 8; }},
    {"EmsAbove63AsSigned", {"-xp65535"},
     [](Options& o, PatternLists&) { o.opt_ems = 1; o.ems_pages = -1; }},
    {"XmsAloneKeeps512", {"-xt"}, [](Options& o, PatternLists&) { o.opt_xms = 1; }},
    {"XmsNumber", {"-xt2048"},
     [](Options& o, PatternLists&) { o.opt_xms = 1; o.xms_kbytes = 2048; }},
    {"EmsThenXmsIsParamError", {"-xp", "-xt"},
     [](Options& o, PatternLists&) { o.opt_ems = 1; o.error_bits = ERR_PARAM; }},
    {"XmsThenEmsIsParamError", {"-xt", "-xp9"},
     [](Options& o, PatternLists&) { o.opt_xms = 1; o.error_bits = ERR_PARAM; }},
    {"DriveLowerCase", {"c:"}, [](Options& o, PatternLists&) { o.drive_no = 2; }},
    {"DriveUpperCase", {"C:"}, [](Options& o, PatternLists&) { o.drive_no = 2; }},
    {"DriveWithPath", {"C:\\DOS"}, [](Options& o, PatternLists&) { o.drive_no = 2; }},
    {"DriveA", {"a:"}, [](Options& o, PatternLists&) { o.drive_no = 0; }},
    {"LaterDriveWins", {"A:", "z:"}, [](Options& o, PatternLists&) { o.drive_no = 25; }},
    {"LetterWithoutColon", {"C"}, [](Options& o, PatternLists&) { o.error_bits = ERR_PARAM; }},
    {"DigitDrive", {"1:"}, [](Options& o, PatternLists&) { o.error_bits = ERR_PARAM; }},
    {"QuestionDrive", {"?:"}, [](Options& o, PatternLists&) { o.error_bits = ERR_PARAM; }},
    {"EmptyArgument", {""}, [](Options& o, PatternLists&) { o.error_bits = ERR_PARAM; }},
    {"LoneDash", {"-"}, [](Options& o, PatternLists&) { o.error_bits = ERR_PARAM; }},
    {"UnknownSwitchQ", {"-q"}, [](Options& o, PatternLists&) { o.error_bits = ERR_PARAM; }},
    {"FaultDoesNotStopParse", {"-q", "-a"},
     [](Options& o, PatternLists&) { o.error_bits = ERR_PARAM; o.opt_auto = 1; }},
    {"DumpAloneIsParamError", {"-B"},
     [](Options& o, PatternLists&) { o.opt_dump = 1; o.error_bits = ERR_PARAM; }},
    {"DumpDirectory", {"-BC:\\TMP"},
     [](Options& o, PatternLists&) { o.opt_dump = 1; o.dump_dir = "C:\\TMP"; }},
    {"FixAloneStoresEmptyPattern", {"-f"},
     [](Options& o, PatternLists& p) { o.opt_fix = 1; p.fix_list = {""}; p.fix_count = 1; }},
    {"FixPatternUpperCased", {"-fcommand.com", "/Fio.sys"},
     [](Options& o, PatternLists& p) {
         o.opt_fix = 1;
         // Patterns are stored upper-cased and in the order of the command line, whether a dash or
         // a slash introduced them.
         p.fix_list = {"COMMAND.COM", "IO.SYS"};
         p.fix_count = 2;
     }},
    {"PrePatternAttribute", {"-p\\hs", "-p*.exe"},
     [](Options& o, PatternLists& p) {
         o.opt_pre = 1;
         // A pattern that starts with a backslash holds attribute letters, not a name. They are
         // folded into one byte after the backslash: hidden 0x02 and system 0x04 give 0x06. The
         // second pattern is a plain name and is only upper-cased.
         p.pre_list = {std::string("\\\x06", 2), "*.EXE"};
         p.pre_count = 2;
     }},
    {"UsageEndsParseAtOnce", {"-a", "-?", "-v", "-q"},
     [](Options& o, PatternLists&) { o.opt_auto = 1; o.usage_shown = true; }},
    {"UsageAfterFault", {"-q", "/?"},
     [](Options& o, PatternLists&) { o.error_bits = ERR_PARAM; o.usage_shown = true; }},
};

class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

// Runs set_defaults and then the parser, the order the start values assume, and checks the
// settings, both pattern lists and the console output.
TEST_P(ParseCommandLine, SetsOptionsAndFaults) {
    const ParseCase& c = GetParam();
    // Declared before ctx, which is built on its platform, so that it is destroyed after it.
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    set_defaults(ctx);
    // Assigned after set_defaults, so that nothing done there can replace it. The number must
    // match the one in start_values, or every row without a drive argument fails.
    ctx.opt.drive_no = 3;
    // The parser takes the first word as the program name, so the row's words start at index 1.
    std::vector<std::string> args{"velk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    parse_command_line(ctx, args);

    Options want = start_values();
    PatternLists want_pat;
    c.expect(want, want_pat);
    expect_same(want, ctx.opt);
    EXPECT_EQ(want_pat.fix_list, ctx.pat.fix_list);
    EXPECT_EQ(want_pat.pre_list, ctx.pat.pre_list);
    // The counts are fields of their own beside the lists, so equal lists alone would not show
    // that a count was kept in step.
    EXPECT_EQ(want_pat.fix_count, ctx.pat.fix_count);
    EXPECT_EQ(want_pat.pre_count, ctx.pat.pre_count);
    // Only -? writes anything while parsing.
    if (!want.usage_shown) {
        // A parameter error is only recorded in error_bits; the parser itself prints no message
        // for it.
        EXPECT_EQ(fp.console.both, "");
    }
}

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLine, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pattern list takes 100 entries. This plain test can share its suite name with the table
// above because the rows are registered under the prefix "Cases/".
TEST(ParseCommandLine, HundredAndFirstPatternIsOutOfMemory) {
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    set_defaults(ctx);
    std::vector<std::string> args{"velk"};
    // Gives -fF0 to -fF100, which is 101 patterns, one more than fits.
    for (int i = 0; i < 101; ++i) args.push_back("-fF" + std::to_string(i));
    parse_command_line(ctx, args);
    EXPECT_EQ(ctx.pat.fix_count, 100);
    EXPECT_EQ(ctx.pat.fix_list.size(), 100u);
    // The last entry is F99, so F100 was dropped and did not push out an earlier pattern.
    EXPECT_EQ(ctx.pat.fix_list.back(), "F99");
    // An exact comparison: a full list sets ERR_PATTERN alone, without ERR_PARAM, and the switch
    // itself still counts as given.
    EXPECT_EQ(ctx.opt.error_bits, ERR_PATTERN);
    EXPECT_EQ(ctx.opt.opt_fix, 1);
}

// Every field first gets a value that differs from its reset value, so a reset that was left out
// shows up.
TEST(SetDefaults, ResetsParseStateButKeepsStartOnlyValues) {
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    ctx.opt.opt_auto = ctx.opt.opt_high_speed = ctx.opt.opt_dump = 1;
    ctx.opt.error_bits = 7;
    ctx.opt.safety_step = 9;
    ctx.opt.ems_pages = 5;
    ctx.opt.xms_kbytes = 64;
    ctx.opt.opt_data_file = 1;
    ctx.tbl.next_pos = 77;
    ctx.tbl.owner_present = 1;
    ctx.pat.fix_list = {"A"};
    ctx.pat.fix_count = 1;
    set_defaults(ctx);
    EXPECT_EQ(ctx.opt.opt_auto, 0);
    EXPECT_EQ(ctx.opt.opt_high_speed, 0);
    EXPECT_EQ(ctx.opt.opt_dump, 0);
    EXPECT_EQ(ctx.opt.error_bits, 0);
    EXPECT_EQ(ctx.opt.safety_step, 0);
    // The reset value here is 2, not 0, so clearing the whole table to zero would not do.
    EXPECT_EQ(ctx.tbl.next_pos, 2);
    EXPECT_EQ(ctx.tbl.owner_present, 0);
    EXPECT_EQ(ctx.pat.fix_count, 0);
    EXPECT_TRUE(ctx.pat.fix_list.empty());
    // The memory sizes and the data file flag must survive. A caller that wants their initial
    // values back can't get them from set_defaults.
    EXPECT_EQ(ctx.opt.ems_pages, 5);
    EXPECT_EQ(ctx.opt.xms_kbytes, 64);
    EXPECT_EQ(ctx.opt.opt_data_file, 1);
}

TEST(PrintUsage, SeventeenLinesToStandardOutput) {
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    print_usage(ctx);
    // The whole text is compared, so blanks and line ends count too, and a change to the usage
    // text has to be made in kUsageText as well.
    EXPECT_EQ(fp.console.out_text, test::kUsageText);
    EXPECT_EQ(fp.console.err_text, "");
}

// A word that names an existing image or device maps the current drive (D:
// here); what names one is the files stand-in's `volumes`.
struct PathCase {
    const char* name;
    // Names are listed exactly as typed, including an offset such as @@32256.
    std::set<std::string> volumes;
    std::vector<std::string> args;
    std::function<void(Options&)> expect;  // changes from the start values
    // Expected path for each drive letter; empty when no path was given or the command line is
    // refused.
    std::map<char, std::string> mapped;
};

// A word with a dash or a drive colon keeps that meaning even if a file has the same name. A slash
// word or a bare letter is a path when it names a volume; otherwise /d is a switch and C an error.
// A drive together with a path, in either order, or two paths set ERR_PARAM and leave nothing
// mapped, not even the path that came first. The drive word still changes drive_no.
const PathCase kPathCases[] = {
    {"ImageAfterSwitch", {"disk.img"}, {"-a", "disk.img"}, [](Options& o) { o.opt_auto = 1; },
     {{'D', "disk.img"}}},
    {"ImageBeforeSwitch", {"disk.img"}, {"disk.img", "-d"}, [](Options& o) { o.opt_demo = 1; },
     {{'D', "disk.img"}}},
    {"ImageAtAnOffset", {"card.img@@32256"}, {"card.img@@32256"}, [](Options&) {},
     {{'D', "card.img@@32256"}}},
    {"AbsolutePathIsNoSwitch", {"/tmp/v/disk.img"}, {"/tmp/v/disk.img"}, [](Options&) {},
     {{'D', "/tmp/v/disk.img"}}},
    {"SlashSwitchNamingNoFileStaysASwitch", {"disk.img"}, {"/d"}, [](Options& o) { o.opt_demo = 1; }, {}},
    {"BareLetterNamingAFile", {"C"}, {"C"}, [](Options&) {}, {{'D', "C"}}},
    {"DriveWordIsNeverAPath", {"C:"}, {"C:"}, [](Options& o) { o.drive_no = 2; }, {}},
    {"DashWordIsNeverAPath", {"-a"}, {"-a"}, [](Options& o) { o.opt_auto = 1; }, {}},
    {"MissingFileIsAParameterError", {}, {"disk.img"}, [](Options& o) { o.error_bits = ERR_PARAM; }, {}},
    {"DriveThenPathIsRefused", {"disk.img"}, {"C:", "disk.img"},
     [](Options& o) { o.drive_no = 2; o.error_bits = ERR_PARAM; }, {}},
    {"PathThenDriveIsRefused", {"disk.img"}, {"disk.img", "c:"},
     [](Options& o) { o.drive_no = 2; o.error_bits = ERR_PARAM; }, {}},
    {"TwoPathsAreRefused", {"a.img", "b.img"}, {"a.img", "b.img"},
     [](Options& o) { o.error_bits = ERR_PARAM; }, {}},
};

class PathArgument : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathArgument, MapsTheCurrentDriveOrRefuses) {
    const PathCase& c = GetParam();
    test::FakePlatform fp;
    // Has to be filled before the parse, which decides from it whether a word is a path.
    fp.files.volumes = c.volumes;
    RunContext ctx(fp.platform);
    set_defaults(ctx);
    // Drive 3 is D:, counted from A: as 0, which is why the rows expect their mapping under 'D'.
    ctx.opt.drive_no = 3;
    std::vector<std::string> args{"velk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    parse_command_line(ctx, args);

    Options want = start_values();
    c.expect(want);
    expect_same(want, ctx.opt);
    EXPECT_EQ(fp.dos.mapped, c.mapped);
    EXPECT_EQ(ctx.host_opt.drives, c.mapped);
    EXPECT_EQ(fp.console.both, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PathArgument, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LongCase {
    const char* name;
    // Includes the program name, unlike the other two tables, because a row also checks that the
    // first word is left alone.
    std::vector<std::string> args;
    bool ok;
    // The words that must remain, in their old order; a faulty long option is removed as well.
    std::vector<std::string> rest;
    std::function<void(HostOptions&)> expect;
};

// An option that needs a value is refused without one, and --help is refused with one. A lone --
// is a fault, not an end-of-options mark. Drive letters are stored in upper case, a later mapping
// of the same letter replaces the earlier one, and an offset stays part of the path.
const LongCase kLongCases[] = {
    {"NoneLeavesArgs", {"velk", "C:", "-a"}, true, {"velk", "C:", "-a"}, [](HostOptions&) {}},
    {"HelpAndVersion", {"velk", "--help", "-a", "--version"}, true, {"velk", "-a"},
     [](HostOptions& h) { h.help = h.version = true; }},
    {"ReportMapZeroFree", {"velk", "--report", "--map=out.svg", "--zero-free", "C:"}, true,
     {"velk", "C:"},
     [](HostOptions& h) { h.report = h.zero_free = true; h.map_svg = "out.svg"; }},
    {"DriveLowerLetter", {"velk", "--drive=c:disk.img"}, true, {"velk"},
     [](HostOptions& h) { h.drives['C'] = "disk.img"; }},
    {"DriveLaterWins", {"velk", "--drive=D:a.img", "--drive=D:b.img@@1024"}, true, {"velk"},
     [](HostOptions& h) { h.drives['D'] = "b.img@@1024"; }},
    {"DriveWithoutPath", {"velk", "--drive=C:"}, false, {"velk"}, [](HostOptions&) {}},
    {"DriveWithoutColon", {"velk", "--drive=Cdisk.img"}, false, {"velk"}, [](HostOptions&) {}},
    {"DriveDigit", {"velk", "--drive=1:disk.img"}, false, {"velk"}, [](HostOptions&) {}},
    {"MapWithoutFile", {"velk", "--map="}, false, {"velk"}, [](HostOptions&) {}},
    {"HelpWithValue", {"velk", "--help=x"}, false, {"velk"}, [](HostOptions&) {}},
    {"Unknown", {"velk", "--bogus", "-a"}, false, {"velk", "-a"}, [](HostOptions&) {}},
    {"DoubleDashAlone", {"velk", "--"}, false, {"velk"}, [](HostOptions&) {}},
    {"ProgramNameIsNeverAnOption", {"--help"}, true, {"--help"}, [](HostOptions&) {}},
};

class TakeLongOptions : public ::testing::TestWithParam<LongCase> {};

TEST_P(TakeLongOptions, RemovesAndRecords) {
    const LongCase& c = GetParam();
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    // A copy, because take_long_options removes words from the vector it is given while the row is
    // const.
    std::vector<std::string> args = c.args;
    // This call edits args, so it must come before the comparison with the remaining words.
    EXPECT_EQ(take_long_options(ctx, args), c.ok);
    EXPECT_EQ(args, c.rest);
    // Starts from default HostOptions, so a refused option must leave every field compared below
    // at its default.
    HostOptions want;
    c.expect(want);
    EXPECT_EQ(want.help, ctx.host_opt.help);
    EXPECT_EQ(want.version, ctx.host_opt.version);
    EXPECT_EQ(want.report, ctx.host_opt.report);
    EXPECT_EQ(want.zero_free, ctx.host_opt.zero_free);
    EXPECT_EQ(want.map_svg, ctx.host_opt.map_svg);
    EXPECT_EQ(want.drives, ctx.host_opt.drives);
    // Every recorded drive is handed to DOS as its mapping.
    EXPECT_EQ(want.drives, fp.dos.mapped);
}

INSTANTIATE_TEST_SUITE_P(Cases, TakeLongOptions, ::testing::ValuesIn(kLongCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk
