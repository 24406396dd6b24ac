#include "host_report/long_names.h"

namespace velk {

namespace {

// Where a slot keeps its 13 UTF-16 units: 5, 6 and 2 of them.
constexpr int kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

uint8_t short_name_checksum(const uint8_t* name11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

std::string utf16_to_utf8(const uint16_t* units, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t u = units[i];
        if (is_high_surrogate(u) && i + 1 < count && is_low_surrogate(units[i + 1])) {
            append_utf8(out, 0x10000u + ((static_cast<uint32_t>(u) - 0xD800u) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string printable_long_name(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
            out += '?';
            ++i;
        } else {
            out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        }
    }
    return out;
}

void LongNameReader::slot(const DirEntry& e) {
    const int ordinal = e[0] & 0x1F;
    if (e[0] & 0x40) {  // the last part of the name, the first slot on disk
        if (ordinal < 1 || ordinal > kMaxSlots) {
            expected_ = 0;
            return;
        }
        count_ = ordinal;
        checksum_ = e[13];
        units_.fill(0xFFFF);
    } else if (expected_ == 0 || ordinal != expected_ || e[13] != checksum_) {
        expected_ = 0;  // out of order or of another name: none is attached
        return;
    }
    const size_t base = static_cast<size_t>(ordinal - 1) * 13;
    for (int k = 0; k < 13; ++k)
        units_[base + k] = static_cast<uint16_t>(e[kUnitOffsets[k]] | (e[kUnitOffsets[k] + 1] << 8));
    expected_ = ordinal - 1;
    // The first part read last: expected_ 0 with count_ set means complete.
    if (expected_ == 0) expected_ = -1;
}

std::string LongNameReader::name_for(const DirEntry& short_entry) {
    const bool complete = expected_ == -1;
    expected_ = 0;
    if (!complete || short_name_checksum(short_entry.data()) != checksum_) return {};
    // The name ends at a 0 unit (the rest is 0xFFFF padding), or fills the slots.
    size_t length = 0;
    const size_t room = static_cast<size_t>(count_) * 13;
    while (length < room && units_[length] != 0) ++length;
    return utf16_to_utf8(units_.data(), length);
}

}  // namespace velk
