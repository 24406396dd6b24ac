// The data file: which file is read, how its lines are scanned, what it adds.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "driver/driver.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

// The stored form of \HS: a backslash, then one byte with the FAT attribute bits hidden (2) and
// system (4) added up to 6.
const std::string kHS("\\\x06", 2);

// One data file and what reading it must leave behind. The patterns in fix and pre are given as
// they are stored, upper-cased and in the order read.
struct ContentCase {
    const char* name;
    std::string content;  // of VELK.DAT
    std::vector<std::string> fix;
    std::vector<std::string> pre;
    // A row names only the options that differ; an option it leaves alone is still compared, and
    // must have kept its start value.
    std::function<void(Options&)> expect;  // changes from the start values
};

// The start values the rows build on. The test compares them with a context prepared by
// set_defaults, so a default changed in only one of the two places makes rows fail.
Options none() { return Options{}; }

// A list opened by /F or /P stays open across line ends and other switches, until the next list
// switch. A line is scanned only if it ends in a line break, so "/F a\n/F b" yields just A. In the
// long line, "/F " and 76 letters fill the 79 characters; "bc d" is then scanned separately and
// still joins the open list. The Shift-JIS literal is split after \x83 because the compiler would
// otherwise read the following a as another hex digit; that a is a second byte and keeps its case,
// while txt is upper-cased.
const ContentCase kContentCases[] = {
    {"SystemFilesLine", "/F COMMAND.COM IO.SYS ; system files\n", {"COMMAND.COM", "IO.SYS"}, {},
     [](Options& o) { o.opt_fix = 1; }},
    {"CrLfLines", "/F a.com\r\n/P b.exe\r\n", {"A.COM"}, {"B.EXE"},
     [](Options& o) { o.opt_fix = o.opt_pre = 1; }},
    {"WordsBeforeListIgnored", "stray words\n/P first\n", {}, {"FIRST"},
     [](Options& o) { o.opt_pre = 1; }},
    {"FixAloneSetsFlag", "/F\n", {}, {}, [](Options& o) { o.opt_fix = 1; }},
    {"LowerCaseSwitchLetter", "-f x\n-p y\n", {"X"}, {"Y"},
     [](Options& o) { o.opt_fix = o.opt_pre = 1; }},
    {"TextJoinedToLetter", "/FCOMMAND.COM msdos.sys\n", {"COMMAND.COM", "MSDOS.SYS"}, {},
     [](Options& o) { o.opt_fix = 1; }},
    {"ListSwitchesAndPatternsMix", "/F a /P b /F c\n", {"A", "C"}, {"B"},
     [](Options& o) { o.opt_fix = o.opt_pre = 1; }},
    {"ListCarriesToNextLine", "/P\n one two\n", {}, {"ONE", "TWO"},
     [](Options& o) { o.opt_pre = 1; }},
    {"ShiftJisSecondByteKept", "/F \x83" "a.txt\n", {"\x83" "a.TXT"}, {},
     [](Options& o) { o.opt_fix = 1; }},
    {"AttributeSpec", "/F \\HS\n", {kHS}, {}, [](Options& o) { o.opt_fix = 1; }},
    {"LastLineWithoutBreakSkipped", "/F a\n/F b", {"A"}, {}, [](Options& o) { o.opt_fix = 1; }},
    {"OnlyLineWithoutBreakSkipped", "-a /F b", {}, {}, [](Options&) {}},
    {"SemicolonEndsScanWhereWordCouldBegin", "/F a ;b c\n", {"A"}, {},
     [](Options& o) { o.opt_fix = 1; }},
    {"SemicolonAtLineStart", ";/F a\n", {}, {}, [](Options&) {}},
    {"SemicolonInsideWordBelongsToIt", "/F NAME;X y\n", {"NAME;X", "Y"}, {},
     [](Options& o) { o.opt_fix = 1; }},
    {"SemicolonJoinedToListLetter", "/FNAME;X\n", {"NAME;X"}, {},
     [](Options& o) { o.opt_fix = 1; }},
    {"SemicolonRightAfterListLetter", "/F;X\n", {}, {}, [](Options& o) { o.opt_fix = 1; }},
    {"SemicolonEndsOtherSwitch", "-a;/F x\n", {}, {}, [](Options& o) { o.opt_auto = 1; }},
    {"SafetyAfterFixAddsNoPattern", "/F a -s5 b\n", {"A", "B"}, {},
     [](Options& o) { o.opt_fix = 1; o.opt_safety = 1; o.safety_step = 5; }},
    {"SwitchNumberNotReadAgainAsWord", "/P -xp10 x\n", {}, {"X"},
     [](Options& o) { o.opt_pre = 1; o.opt_ems = 1; o.ems_pages = 10; }},
    // The switch ends at the line break: -xp and -xt keep their numbers and
    // -s keeps its step, as on the command line.
    {"XpAtLineEndKeepsPages", "-xp\n", {}, {}, [](Options& o) { o.opt_ems = 1; }},
    {"XtBeforeBlankKeepsKbytes", "-xt -a\n", {}, {},
     [](Options& o) { o.opt_xms = 1; o.opt_auto = 1; }},
    {"SafetyAtLineEndKeepsStep", "-s7\n-s\n", {}, {},
     [](Options& o) { o.opt_safety = 1; o.safety_step = 7; }},
    {"SwitchesOfTheParser", "-a /d -E -i -v\n", {}, {},
     [](Options& o) { o.opt_auto = o.opt_demo = o.opt_entry = o.opt_info = o.opt_verify = 1; }},
    {"ReadSwitchIsParamError", "-r other.dat\n", {}, {},
     [](Options& o) { o.error_bits = ERR_PARAM; }},
    {"DumpSwitchIsParamError", "-Bdir\n", {}, {}, [](Options& o) { o.error_bits = ERR_PARAM; }},
    {"UsageSwitchIsParamError", "-?\n", {}, {}, [](Options& o) { o.error_bits = ERR_PARAM; }},
    {"LoneSlashIsParamError", "/\n", {}, {}, [](Options& o) { o.error_bits = ERR_PARAM; }},
    {"BadSwitchDoesNotStopReading", "-q\n/F a\n", {"A"}, {},
     [](Options& o) { o.error_bits = ERR_PARAM; o.opt_fix = 1; }},
    {"TabsAndBlanks", "\t/F\ta\t b \n", {"A", "B"}, {}, [](Options& o) { o.opt_fix = 1; }},
    // 79 characters make one piece; the rest of the line is a line of its own.
    {"LongLineReadInPieces",
     "/F " + std::string(76, 'a') + "bc d\n", {std::string(76, 'A'), "BC", "D"}, {},
     [](Options& o) { o.opt_fix = 1; }},
    {"ExactlySeventyNineCharacters", "/F " + std::string(76, 'x') + "\n",
     {std::string(76, 'X')}, {}, [](Options& o) { o.opt_fix = 1; }},
};

class DataFileContent : public ::testing::TestWithParam<ContentCase> {};

// Runs one row through read_data_file with no name given and VELK unset, so that VELK.DAT is the
// file opened.
TEST_P(DataFileContent, SetsOptionsAndPatterns) {
    const ContentCase& c = GetParam();
    test::FakePlatform fp;
    fp.files.files["VELK.DAT"] = c.content;
    RunContext ctx(fp.platform);
    // Must come before the read: the reader only changes what the file mentions, and the rows
    // describe changes from these values.
    set_defaults(ctx);
    read_data_file(ctx, "");
    Options want = none();
    c.expect(want);
    EXPECT_EQ(ctx.pat.fix_list, c.fix);
    EXPECT_EQ(ctx.pat.pre_list, c.pre);
    // The counts are kept beside the lists, so they are checked separately; the two must agree.
    EXPECT_EQ(ctx.pat.fix_count, c.fix.size());
    EXPECT_EQ(ctx.pat.pre_count, c.pre.size());
    EXPECT_EQ(ctx.opt.opt_fix, want.opt_fix);
    EXPECT_EQ(ctx.opt.opt_pre, want.opt_pre);
    EXPECT_EQ(ctx.opt.opt_auto, want.opt_auto);
    EXPECT_EQ(ctx.opt.opt_demo, want.opt_demo);
    EXPECT_EQ(ctx.opt.opt_entry, want.opt_entry);
    EXPECT_EQ(ctx.opt.opt_info, want.opt_info);
    EXPECT_EQ(ctx.opt.opt_verify, want.opt_verify);
    EXPECT_EQ(ctx.opt.opt_safety, want.opt_safety);
    EXPECT_EQ(ctx.opt.safety_step, want.safety_step);
    EXPECT_EQ(ctx.opt.opt_ems, want.opt_ems);
    EXPECT_EQ(ctx.opt.ems_pages, want.ems_pages);
    EXPECT_EQ(ctx.opt.opt_xms, want.opt_xms);
    EXPECT_EQ(ctx.opt.xms_kbytes, want.xms_kbytes);
    // Holds for the -B row too: a dump switch inside a data file is refused with ERR_PARAM and
    // leaves the option unset.
    EXPECT_EQ(ctx.opt.opt_dump, 0);
    EXPECT_EQ(ctx.opt.opt_data_file, 0);  // set by -r, not by reading
    // Compared as a whole, so an unexpected extra bit fails the row as well as a missing one.
    EXPECT_EQ(ctx.opt.error_bits, want.error_bits);
    // Reading is silent even for refused switches; the error is only recorded in error_bits.
    EXPECT_EQ(fp.console.both, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFileContent, ::testing::ValuesIn(kContentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One way of naming the data file, with the files that exist and the one that must be opened.
struct NameCase {
    const char* name;
    // No value leaves the variable unset. An empty string does set it, and the row with one
    // expects the same default as if it were unset.
    std::optional<std::string> velk;  // the VELK variable
    std::string text;                 // the text after -r
    std::vector<std::string> files;   // files that exist
    std::vector<std::string> directories;
    std::optional<std::string> read;  // which file is read; none: the open fails
};

const NameCase kNameCases[] = {
    {"DefaultName", std::nullopt, "", {"VELK.DAT", "velk.dat"}, {}, "VELK.DAT"},
    {"DefaultLowerCaseFallback", std::nullopt, "", {"velk.dat"}, {}, "velk.dat"},
    {"DefaultMissing", std::nullopt, "", {}, {}, std::nullopt},
    {"TextGivenIgnoresVariable", "env.dat", "given.dat", {"given.dat", "env.dat"}, {}, "given.dat"},
    {"TextGivenMissingFails", std::nullopt, "given.dat", {"VELK.DAT"}, {}, std::nullopt},
    {"BlankTextUsesDefault", std::nullopt, " given.dat", {"VELK.DAT", " given.dat"}, {}, "VELK.DAT"},
    {"TabTextUsesDefault", std::nullopt, "\tgiven.dat", {"VELK.DAT"}, {}, "VELK.DAT"},
    {"VariableDirectoryBackslash", "C:\\TOOLS\\", "", {"C:\\TOOLS/VELK.DAT"}, {}, "C:\\TOOLS/VELK.DAT"},
    {"VariableDirectorySlash", "/etc/tools/", "", {"/etc/tools/VELK.DAT"}, {}, "/etc/tools/VELK.DAT"},
    {"VariableDirectoryLowerCaseFallback", "tools/", "", {"tools/velk.dat"}, {}, "tools/velk.dat"},
    {"VariableFileName", "C:\\TOOLS\\MY.DAT", "", {"C:\\TOOLS\\MY.DAT", "VELK.DAT"}, {},
     "C:\\TOOLS\\MY.DAT"},
    {"VariableWithoutSeparatorIsFile", "C:\\TOOLS", "", {"C:\\TOOLS/VELK.DAT", "VELK.DAT"},
     {}, std::nullopt},
    {"VariableNamingDirectoryFails", "tools", "", {"tools/VELK.DAT"}, {"tools"}, std::nullopt},
    {"VariableSetButEmptyIsUnset", "", "", {"VELK.DAT"}, {}, "VELK.DAT"},
    {"VariableLongerThanEightyBytes", std::string(200, 'd') + "/", "",
     {std::string(200, 'd') + "/VELK.DAT"}, {}, std::string(200, 'd') + "/VELK.DAT"},
    {"TextNamingDirectoryFails", std::nullopt, "dir", {}, {"dir"}, std::nullopt},
};

class DataFileName : public ::testing::TestWithParam<NameCase> {};

// Finds out which file was opened from the pattern it leaves. With VELK.DAT and velk.dat both
// present, FILE0 means the upper-case one was read and FILE1 the other.
TEST_P(DataFileName, ChoosesTheFile) {
    const NameCase& c = GetParam();
    test::FakePlatform fp;
    if (c.velk) fp.env.vars["VELK"] = *c.velk;
    // Each file fixes one distinct pattern: its place in the list.
    for (size_t i = 0; i < c.files.size(); ++i)
        fp.files.files[c.files[i]] = "/F FILE" + std::to_string(i) + "\n";
    // Directories are registered apart from files, so that opening one by name can fail although
    // the name exists.
    for (const std::string& d : c.directories) fp.files.directories.insert(d);
    RunContext ctx(fp.platform);
    set_defaults(ctx);
    read_data_file(ctx, c.text);
    if (c.read) {
        EXPECT_EQ(ctx.opt.error_bits, 0);
        // Has to stop the test when it fails, because the first element is accessed below. Exactly
        // one pattern also shows that no second file was read.
        ASSERT_EQ(ctx.pat.fix_list.size(), 1u);
        size_t index = 0;
        while (index < c.files.size() && c.files[index] != *c.read) ++index;
        // Catches a row whose expected file is missing from its own list of files, where the index
        // would run off the end.
        ASSERT_LT(index, c.files.size());
        EXPECT_EQ(ctx.pat.fix_list[0], "FILE" + std::to_string(index));
    } else {
        // A failed open leaves this one bit and nothing else: no pattern is added and the fix
        // option stays off.
        EXPECT_EQ(ctx.opt.error_bits, ERR_DATAFILE);
        EXPECT_TRUE(ctx.pat.fix_list.empty());
        EXPECT_EQ(ctx.opt.opt_fix, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFileName, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fix list takes 100 patterns. Of n0 to n100 the last is dropped without an error bit, and
// reading goes on, so the /P list after it is still filled.
TEST(DataFile, HundredAndFirstPatternDroppedSilently) {
    test::FakePlatform fp;
    std::string content = "/F\n";
    // One name to a line keeps every line far below the 79-character piece size, so only the list
    // limit is tested.
    for (int i = 0; i < 101; ++i) content += " n" + std::to_string(i) + "\n";
    content += "/P after\n";
    fp.files.files["VELK.DAT"] = content;
    RunContext ctx(fp.platform);
    set_defaults(ctx);
    read_data_file(ctx, "");
    EXPECT_EQ(ctx.opt.error_bits, 0);
    EXPECT_EQ(ctx.pat.fix_count, 100);
    EXPECT_EQ(ctx.pat.fix_list.back(), "N99");
    EXPECT_EQ(ctx.pat.pre_list, std::vector<std::string>{"AFTER"});
}

TEST(DataFile, ReadAtItsPlaceInTheArgumentOrder) {
    test::FakePlatform fp;
    fp.files.files["a.dat"] = "-xp5 /F from.file\n";
    RunContext ctx(fp.platform);
    set_defaults(ctx);
    // The file's -xp comes after the command line's -xt: a conflict. Its
    // patterns land between those of the command line.
    parse_command_line(ctx, {"velk", "-fone", "-ra.dat", "-ftwo", "-xt"});
    EXPECT_EQ(ctx.opt.opt_data_file, 1);
    EXPECT_EQ(ctx.pat.fix_list, (std::vector<std::string>{"ONE", "FROM.FILE", "TWO"}));
    // The file's -xp5 is already in force when -xt is parsed. The later switch loses: EMS keeps
    // its 5 pages, XMS stays off and ERR_PARAM is set.
    EXPECT_EQ(ctx.opt.opt_ems, 1);
    EXPECT_EQ(ctx.opt.ems_pages, 5);
    EXPECT_EQ(ctx.opt.opt_xms, 0);
    EXPECT_EQ(ctx.opt.error_bits, ERR_PARAM);
}

// The /P list still open at the end of a.dat must not carry into b.dat. If it did, "ignored" would
// be added to the pre list; instead it counts as a word before any list and is skipped.
TEST(DataFile, EachReadStartsWithNoList) {
    test::FakePlatform fp;
    fp.files.files["a.dat"] = "/P a\n";
    fp.files.files["b.dat"] = "ignored /F b\n";
    RunContext ctx(fp.platform);
    set_defaults(ctx);
    parse_command_line(ctx, {"velk", "-ra.dat", "-rb.dat"});
    EXPECT_EQ(ctx.pat.pre_list, std::vector<std::string>{"A"});
    EXPECT_EQ(ctx.pat.fix_list, std::vector<std::string>{"B"});
}

}  // namespace
}  // namespace velk
