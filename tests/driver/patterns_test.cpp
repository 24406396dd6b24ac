// Pattern records as stored, attribute masks, and how the listing shows them.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

// Checks how file patterns become stored records and how records become readable text again. Table
// rows go to add_fix_pattern and add_pre_pattern on a fresh context, to parse_attr_spec on its
// own, and to pattern_display. A name is stored with its letters in upper case. A word that starts
// with a backslash becomes two bytes, the backslash and a mask of attribute bits, which
// pattern_display spells out as letters.
struct StoreCase {
    const char* name;
    std::string word;
    std::string stored;
};

// Attribute records are built with an explicit length of 2, since a mask of zero would otherwise
// end the string right after the backslash. "\\rda" gives 0x01 | 0x10 | 0x20 = 0x31. Literals such
// as "x\x83" "ab" are split because a hex escape takes in all hex digits that follow it, and a and
// b are hex digits.
const StoreCase kStoreCases[] = {
    {"LowerCaseUpperCased", "command.com", "COMMAND.COM"},
    {"WildcardsKept", "*.b?k", "*.B?K"},
    {"OnlyAToZChange", "\xe4-a_{z}~", "\xe4-A_{Z}~"},
    // 0x83 0x61 is one double-byte character: its second byte stays 'a'.
    {"ShiftJisSecondByteKept", "x\x83" "ab", "X\x83" "aB"},
    {"ShiftJisHighLeadRange", "\xe0" "a\xfc" "bc", "\xe0" "a\xfc" "bC"},
    {"ShiftJisLeadAtEnd", "ab\x9f", "AB\x9f"},
    {"NotALeadByte", "\xa0" "a", "\xa0" "A"},
    {"EmptyWord", "", ""},
    {"AttributeHS", "\\HS", std::string("\\\x06", 2)},
    {"AttributeLowerCase", "\\rda", std::string("\\\x31", 2)},
    {"AttributeRepeatedLetterOnce", "\\HH", std::string("\\\x02", 2)},
    {"AttributeAloneIsZero", "\\", std::string("\\\0", 2)},
    {"AttributeUnknownLettersIgnored", "\\XYZ", std::string("\\\0", 2)},
};

class StorePattern : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StorePattern, InBothLists) {
    const StoreCase& c = GetParam();
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    EXPECT_EQ(add_fix_pattern(ctx, c.word), 0);
    EXPECT_EQ(add_pre_pattern(ctx, c.word), 0);
    ASSERT_EQ(ctx.pat.fix_count, 1);
    ASSERT_EQ(ctx.pat.pre_count, 1);
    EXPECT_EQ(ctx.pat.fix_list.at(0), c.stored);
    EXPECT_EQ(ctx.pat.pre_list.at(0), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, StorePattern, ::testing::ValuesIn(kStoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StorePattern, ListsAreSeparateAndCappedAtHundred) {
    test::FakePlatform fp;
    RunContext ctx(fp.platform);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(add_fix_pattern(ctx, "f" + std::to_string(i)), 0);
    EXPECT_EQ(add_fix_pattern(ctx, "one.too.many"), -1);
    // An attribute record counts against the same limit of 100 as a name.
    EXPECT_EQ(add_fix_pattern(ctx, "\\H"), -1);
    EXPECT_EQ(ctx.pat.fix_count, 100);
    EXPECT_EQ(ctx.pat.fix_list.size(), 100u);
    EXPECT_EQ(ctx.pat.fix_list.front(), "F0");
    EXPECT_EQ(add_pre_pattern(ctx, "still.room"), 0);
    EXPECT_EQ(ctx.pat.pre_list, std::vector<std::string>{"STILL.ROOM"});
}

struct MaskCase {
    const char* name;
    const char* letters;
    uint8_t mask;
};

// Bits are combined with OR, not added: "HHSSAA" is 0x02 | 0x04 | 0x20 = 0x26, where a sum would
// give 0x4C.
const MaskCase kMaskCases[] = {
    {"Empty", "", 0x00},       {"ReadOnly", "R", 0x01},   {"Hidden", "h", 0x02},
    {"System", "S", 0x04},     {"Directory", "d", 0x10},  {"Archive", "A", 0x20},
    {"All", "RHSDA", 0x37},    {"Repeats", "HHSSAA", 0x26}, {"OthersIgnored", "V*H9", 0x02},
};

class AttrSpec : public ::testing::TestWithParam<MaskCase> {};

TEST_P(AttrSpec, MaskIsBitwiseOr) {
    EXPECT_EQ(parse_attr_spec(GetParam().letters), GetParam().mask);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttrSpec, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DisplayCase {
    const char* name;
    std::string record;
    std::string shown;
};

// Letters come out from the lowest bit to the highest, whatever order they were typed in: 0x06 is
// 0x02 | 0x04 and reads HS.
const DisplayCase kDisplayCases[] = {
    {"NamePatternAsStored", "*.SYS", "*.SYS"},
    {"EmptyName", "", ""},
    {"HiddenSystem", std::string("\\\x06", 2), "\\HS"},
    {"AllLettersInBitOrder", std::string("\\\x37", 2), "\\RHSDA"},
    {"NoLetters", std::string("\\\0", 2), "\\"},
};

class PatternDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(PatternDisplay, ReadableForm) {
    EXPECT_EQ(pattern_display(GetParam().record), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatternDisplay, ::testing::ValuesIn(kDisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk
