// The fixed-file and preceding-file pattern lists. A record is stored in the
// form the plan and the matcher use: an upper-cased name pattern, or "\" and
// an attribute mask (two bytes, no terminator).
#include <new>

#include "driver/driver.h"

namespace velk {

namespace {

bool is_sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

int add_pattern(std::vector<std::string>& list, uint16_t& count, const std::string& word) {
    if (count >= MAX_PATTERNS) return -1;
    // The host heap reports exhaustion by throwing; here it is the -1 result.
    try {
        std::string record;
        if (!word.empty() && word[0] == '\\') {
            record.push_back('\\');
            record.push_back(static_cast<char>(parse_attr_spec(word.substr(1))));
        } else {
            record = word;
            for (size_t i = 0; i < record.size(); ++i) {
                uint8_t b = static_cast<uint8_t>(record[i]);
                if (is_sjis_lead(b)) {
                    // The second byte of a double-byte character keeps its value,
                    // even in the range a to z.
                    ++i;
                } else if (b >= 'a' && b <= 'z') {
                    record[i] = static_cast<char>(b - 'a' + 'A');
                }
            }
        }
        list.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    ++count;
    return 0;
}

}  // namespace

int add_fix_pattern(RunContext& ctx, const std::string& word) {
    return add_pattern(ctx.pat.fix_list, ctx.pat.fix_count, word);
}

int add_pre_pattern(RunContext& ctx, const std::string& word) {
    return add_pattern(ctx.pat.pre_list, ctx.pat.pre_count, word);
}

uint8_t parse_attr_spec(const std::string& letters) {
    uint8_t mask = 0;
    // Bitwise or: a repeated letter must not carry into the next bit
    // (\HH is hidden alone, not system).
    for (char c : letters) {
        switch (c) {
        case 'A': case 'a': mask |= 0x20; break;
        case 'D': case 'd': mask |= 0x10; break;
        case 'H': case 'h': mask |= 0x02; break;
        case 'R': case 'r': mask |= 0x01; break;
        case 'S': case 's': mask |= 0x04; break;
        default: break;
        }
    }
    return mask;
}

std::string pattern_display(const std::string& record) {
    if (record.size() == 2 && record[0] == '\\') {
        // An attribute pattern is shown as "\" and the letters of its mask, in
        // bit order, so the listing reads like what was typed (\HS).
        static constexpr struct { uint8_t bit; char letter; } kLetters[] = {
            {0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x10, 'D'}, {0x20, 'A'}};
        std::string text = "\\";
        uint8_t mask = static_cast<uint8_t>(record[1]);
        for (auto [bit, letter] : kLetters)
            if (mask & bit) text += letter;
        return text;
    }
    return record;
}

}  // namespace velk
