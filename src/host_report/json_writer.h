#pragma once
// A small writer of JSON text: objects, arrays, strings, whole numbers,
// decimals, booleans and null, with commas placed for the caller. It checks
// nothing about the order of calls; the caller writes a well-formed
// document.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // The name of the next member of the open object.
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& uint(uint64_t number);
    // A fixed-point number with `digits` decimals, e.g. 12.5 with one.
    JsonWriter& decimal(double number, int digits);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    const std::string& text() const { return out_; }

private:
    void before_value();
    std::string out_;
    std::vector<bool> has_member_;  // one per open object or array
    bool after_key_ = false;
};

// `text` as a JSON string literal, quotes included. Valid UTF-8 passes
// through; any other byte (a name in a DOS code page) is written as the
// code point of the same number, so the result is always valid JSON and the
// byte can be recovered.
std::string json_quote(std::string_view text);

}  // namespace velk
