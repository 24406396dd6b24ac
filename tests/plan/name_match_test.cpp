/*
 * Checks how file names and attributes are matched against patterns, from the bottom up.
 * build_name turns the 11 raw bytes of a directory entry into a text name that always contains a
 * dot, match_name compares such a name with one pattern, and pattern_test does the whole job for
 * an entry and a pattern list, leaving the built name in the context. Each of the three has its
 * own table of cases, run as a parameterized suite that names its rows by their description.
 */
#include <gtest/gtest.h>

#include "plan/analysis.h"
#include "plan/plan.h"
#include "plan/plan_volume.h"

namespace velk {
namespace {

// One comparison. The names are written as build_name makes them, with the dot present even when
// the extension is empty.
struct MatchCase {
    const char* what;
    std::string pattern;
    std::string name;
    int expected;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.what; }

const MatchCase kMatchCases[] = {
    {"star matches a name without extension", "*", "README.", 1},
    {"star matches a name with extension", "*", "A.TXT", 1},
    {"star dot star matches no extension", "*.*", "README.", 1},
    {"star dot matches empty extension", "*.", "A.", 1},
    {"star dot refuses an extension", "*.", "A.TXT", 0},
    {"name dot star, no extension", "README.*", "README.", 1},
    {"name dot star, extension", "README.*", "README.TXT", 1},
    {"prefix star, bare prefix", "A*.TXT", "A.TXT", 1},
    {"prefix star, longer", "A*.TXT", "ABC.TXT", 1},
    {"bytes after star ignored", "*A.TXT", "B.TXT", 1},
    {"leading byte still compared", "A*B.TXT", "B.TXT", 0},
    {"question needs a byte before dot", "?.TXT", "AB.TXT", 0},
    {"question stands for nothing at dot", "??.TXT", "A.TXT", 1},
    {"question in the middle", "A?B.TXT", "A.TXT", 0},
    {"questions at name end, short", "ABC.T??", "ABC.T", 1},
    {"questions at name end, two", "ABC.T??", "ABC.TX", 1},
    {"questions at name end, full", "ABC.T??", "ABC.TXT", 1},
    {"questions on empty extension", "ABC.???", "ABC.", 1},
    {"name ends at question", "ABC.T?X", "ABC.T", 1},
    {"pattern shorter than name", "ABC.TX", "ABC.TXT", 0},
    {"pattern longer than name", "ABC.TXT", "ABC.TX", 0},
    {"star extension needs its T", "*.T*", "A.", 0},
    {"second dot not found", "A.*.*", "A.TXT", 0},
    {"case is compared", "readme.txt", "README.TXT", 0},
    {"no dot no star never matches", "README", "README.", 0},
    {"trailing dot matches bare name", "README.", "README.", 1},
    {"empty pattern matches nothing", "", "A.", 0},
    {"lead byte takes star literally", "\x81*.*", "\x81*.TXT", 1},
    {"lead byte pair must match", "\x81*.*", "\x81" "A.TXT", 0},
    {"lead byte pair, second byte differs", "\x81\x40.TXT", "\x81\x41.TXT", 0},
    {"lead byte pair matches", "\xE0\x40.TXT", "\xE0\x40.TXT", 1},
    {"lead byte at name end", "\x81\x40", "A.", 0},
    {"question never a double byte", "?.TXT", "\x81\x40.TXT", 0},
};

class MatchName : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchName, FollowsTheRules) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(match_name(c.pattern.c_str(), c.name.c_str()), c.expected)
        << c.what << ": " << c.pattern << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, MatchName, ::testing::ValuesIn(kMatchCases), test::RowName());

struct NameCase {
    const char* what;
    // Eight name bytes and three extension bytes, padded with blanks and without a dot, as a
    // directory entry stores them.
    std::string raw11;
    std::string expected;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

// Each part ends at its first blank, so AB CD gives AB and X Y gives X.
const NameCase kNameCases[] = {
    {"name and extension", "README  TXT", "README.TXT"},
    {"no extension keeps the dot", "README     ", "README."},
    {"full width", "ABCDEFGHIJK", "ABCDEFGH.IJK"},
    {"blank inside ends the part", "AB CD   X Y", "AB.X"},
    {"lower case kept", "abc     txt", "abc.txt"},
    {"leading 05 not translated", "\x05" "BC     TXT", "\x05" "BC.TXT"},
};

class BuildName : public ::testing::TestWithParam<NameCase> {};

TEST_P(BuildName, JoinsNameAndExtension) {
    const NameCase& c = GetParam();
    DirEntry e{};
    std::copy(c.raw11.begin(), c.raw11.end(), e.begin());
    // Room for the longest result: 8 name bytes, the dot, 3 extension bytes and the terminator.
    // The fill below is not zero, so the end of the string has to come from build_name.
    char buf[13];
    std::fill(std::begin(buf), std::end(buf), 'Z');
    build_name(e, buf);
    EXPECT_EQ(std::string(buf), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, BuildName, ::testing::ValuesIn(kNameCases), test::RowName());

struct AttrCase {
    const char* what;
    // A pattern that starts with a backslash carries an attribute mask in its next byte; the
    // others are name patterns.
    std::vector<std::string> list;
    uint8_t attr;
    bool expected;
};
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.what; }

// All bits of the mask have to be set: mask 03 refuses attribute 01 and accepts 23. The empty mask
// needs an explicit length of 2, since its zero byte would otherwise end the string.
const AttrCase kAttrCases[] = {
    {"empty mask matches all", {std::string("\\\0", 2)}, 0x00, true},
    {"dir bit matches dir with others", {"\\\x10"}, 0x13, true},
    {"dir bit refuses file", {"\\\x10"}, 0x20, false},
    {"all mask bits needed", {"\\\x03"}, 0x01, false},
    {"all mask bits present", {"\\\x03"}, 0x23, true},
    {"name pattern after attribute pattern", {"\\\x10", "A.TXT"}, 0x20, true},
    {"first matching pattern decides", {"B.TXT", "*"}, 0x20, true},
    {"no pattern matches", {"B.TXT", "\\\x04"}, 0x20, false},
};

class PatternTest : public ::testing::TestWithParam<AttrCase> {};

TEST_P(PatternTest, AttributeSpecsAndNames) {
    const AttrCase& c = GetParam();
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    DirEntry e = test::make_entry("A.TXT", c.attr, 2, 1);
    EXPECT_EQ(pattern_test(ctx, e, c.list), c.expected) << c.what;
    // The name is expected in the buffer in every case, even when the list holds attribute
    // patterns alone.
    EXPECT_STREQ(ctx.tbl.name_buf, "A.TXT");
}

INSTANTIATE_TEST_SUITE_P(Table, PatternTest, ::testing::ValuesIn(kAttrCases), test::RowName());

}  // namespace
}  // namespace velk
