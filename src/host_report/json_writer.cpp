/*
 * Builds JSON text by appending to one string. Each value and key first goes through before_value,
 * which places the comma with the help of a stack holding one flag per open object or array, and
 * of a flag that says a key was just written. Begin calls push onto that stack and end calls pop
 * it, so they must pair up. Key names and string values share json_quote.
 */
#include "host_report/json_writer.h"

#include <cmath>

#include "text/format.h"

namespace velk {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at text[i], or 0 (overlong
// forms, surrogates and code points above U+10FFFF are not well-formed).
size_t utf8_sequence(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Narrowing the second byte is enough to refuse the bad forms: ED A0 80 would spell the
        // surrogate U+D800, and A0 is above the 9F allowed after ED.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, or a sequence cut off by the end of the text would be read
    // past it.
    if (i + length > text.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (!is_continuation(at(i + k))) return 0;
    return length;
}

}  // namespace

std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = utf8_sequence(text, i);
            if (length > 0) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                out += strfmt("\\u%04x", c);
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) out += strfmt("\\u%04x", c);
            else out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

// For an object with a:1 and b:2, the key a finds the flag false and sets it, the 1 only clears
// after_key_, and the key b finds the flag true and writes the comma.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_member_.empty()) {
        if (has_member_.back()) out_ += ',';
        has_member_.back() = true;
    }
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    has_member_.push_back(false);
    return *this;
}

// begin_object already counted this object in its parent, so only its own flag is dropped here.
// With nothing open the pop is undefined behaviour.
JsonWriter& JsonWriter::end_object() {
    out_ += '}';
    has_member_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    has_member_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_ += ']';
    has_member_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    out_ += json_quote(name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    before_value();
    out_ += json_quote(text);
    return *this;
}

JsonWriter& JsonWriter::uint(uint64_t number) {
    before_value();
    out_ += strfmt("%llu", static_cast<unsigned long long>(number));
    return *this;
}

JsonWriter& JsonWriter::decimal(double number, int digits) {
    before_value();
    // JSON has no NaN or infinity.
    out_ += std::isfinite(number) ? strfmt("%.*f", digits, number) : std::string("null");
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

}  // namespace velk
