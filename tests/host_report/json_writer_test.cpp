// The JSON writer: string escaping (JSON's own escapes, control characters,
// well-formed UTF-8 kept, every other byte as its code point) and the
// placing of commas and colons in nested documents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host_report/json_writer.h"

namespace {

using velk::json_quote;
using velk::JsonWriter;

struct QuoteCase {
    const char* name;
    std::string text;
    std::string quoted;
};

// GoogleTest finds this overload through the argument's type and prints the case by name, which
// keeps control characters and broken UTF-8 out of the test output.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class JsonQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(JsonQuote, GivesAValidLiteral) { EXPECT_EQ(json_quote(GetParam().text), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonQuote,
    ::testing::Values(
        QuoteCase{"empty", "", "\"\""},
        QuoteCase{"plain_path", "DIR001/FILE0001.EXE", "\"DIR001/FILE0001.EXE\""},
        QuoteCase{"quote_and_backslash", "A\"B\\C", "\"A\\\"B\\\\C\""},
        QuoteCase{"named_escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        QuoteCase{"other_controls_as_code_points", std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
        QuoteCase{"delete_and_slash_stay", "\x7f/", "\"\x7f/\""},
        QuoteCase{"utf8_two_three_four_bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x92\xbe",
                  "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x92\xbe\""},
        // A DOS code page name: 0x82 is e acute in code page 437.
        QuoteCase{"lone_code_page_byte", "CAF\x82.TXT", "\"CAF\\u0082.TXT\""},
        QuoteCase{"lead_byte_at_the_end", "A\xc3", "\"A\\u00c3\""},
        QuoteCase{"lead_byte_before_ascii", "\xc3" "A", "\"\\u00c3A\""},
        QuoteCase{"overlong_two_bytes", "\xc0\xaf", "\"\\u00c0\\u00af\""},
        QuoteCase{"overlong_three_bytes", "\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\""},
        QuoteCase{"surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        QuoteCase{"above_the_last_code_point", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
        QuoteCase{"last_code_point_kept", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonWriter, PlacesCommasAndColonsInNestedDocuments) {
    JsonWriter w;
    w.begin_object();
    w.key("a").uint(1);
    // After the inner array closes, the writer must remember that the outer one already has
    // elements, or the comma before the empty object would be missing.
    w.key("b").begin_array().uint(2).begin_array().uint(3).uint(4).end_array().begin_object().end_object().end_array();
    w.key("c").begin_object().key("d").null().key("e").boolean(true).key("f").boolean(false).end_object();
    w.key("g").string("x");
    w.key("h").begin_array().end_array();
    w.end_object();
    EXPECT_EQ(w.text(), R"({"a":1,"b":[2,[3,4],{}],"c":{"d":null,"e":true,"f":false},"g":"x","h":[]})");
}

TEST(JsonWriter, EscapesKeysAndWritesWholeAndFixedPointNumbers) {
    JsonWriter w;
    w.begin_object();
    // The largest 64-bit unsigned value; passing through a double would change its last digits.
    w.key("k\"").uint(18446744073709551615ull);
    // The second argument is the number of decimals: 12.34 with 1 gives 12.3, and 0.0 and 100.0
    // keep their zero.
    w.key("p").decimal(12.34, 1);
    w.key("z").decimal(0.0, 1);
    w.key("h").decimal(100.0, 1);
    w.end_object();
    EXPECT_EQ(w.text(), R"({"k\"":18446744073709551615,"p":12.3,"z":0.0,"h":100.0})");
}

// JSON has no literal for NaN or infinity, so null takes their place and still counts as an
// element, with its comma.
TEST(JsonWriter, WritesNullForNumbersJsonCannotHold) {
    JsonWriter w;
    w.begin_array()
        .decimal(std::numeric_limits<double>::quiet_NaN(), 1)
        .decimal(std::numeric_limits<double>::infinity(), 1)
        .end_array();
    EXPECT_EQ(w.text(), "[null,null]");
}

}  // namespace
