#include "plan/analysis.h"
#include "plan/plan.h"

namespace velk {

// NAME.EXT with the dot always present, bytes as stored: a blank ends a part.
void build_name(const DirEntry& record, char name_buf[13]) {
    int k = 0;
    for (int i = 0; i < 8 && record[static_cast<size_t>(i)] != ' '; ++i)
        name_buf[k++] = static_cast<char>(record[static_cast<size_t>(i)]);
    name_buf[k++] = '.';
    for (int i = 8; i < 11 && record[static_cast<size_t>(i)] != ' '; ++i)
        name_buf[k++] = static_cast<char>(record[static_cast<size_t>(i)]);
    name_buf[k] = 0;
}

// The terminating zeros are compared like any byte, so both texts must end
// together; "*" consumes its part of the name; "?" stands for one byte other
// than a dot, or for nothing at a dot or the end. A Shift-JIS lead byte in
// the pattern is compared together with the byte after it.
int match_name(const char* pattern, const char* name) {
    const auto* p = reinterpret_cast<const unsigned char*>(pattern);
    const auto* n = reinterpret_cast<const unsigned char*>(name);
    size_t i = 0, j = 0;
    int r = 1;
    while (r == 1) {
        bool advance_name = true;
        const unsigned char c = p[i];
        if (is_sjis_lead(c)) {
            // n[j + 1] is read only when n[j] matched a non-zero byte; on a
            // mismatch the result is known and the positions must not move
            // past the name's end.
            if (!(p[i] == n[j] && p[i + 1] == n[j + 1])) {
                r = 0;
                break;
            }
            ++i;
            ++j;
        } else if (c == '*') {
            while (p[i] != '.' && p[i] != 0) ++i;
            while (n[j] != p[i] && n[j] != 0) ++j;
            continue;
        } else if (c == '?') {
            if (n[j] == '.' || n[j] == 0) advance_name = false;
        } else if (c != n[j]) {
            r = 0;
        }
        if (p[i] == 0 || n[j] == 0) break;
        ++i;
        if (advance_name) ++j;
    }
    return r;
}

bool pattern_test(RunContext& ctx, const DirEntry& record, const std::vector<std::string>& list) {
    build_name(record, ctx.tbl.name_buf);
    for (const std::string& pat : list) {
        if (!pat.empty() && pat[0] == '\\') {
            const uint8_t mask = pat.size() > 1 ? static_cast<uint8_t>(pat[1]) : 0;
            if ((record[11] & mask) == mask) return true;
        } else if (match_name(pat.c_str(), ctx.tbl.name_buf) == 1) {
            return true;
        }
    }
    return false;
}

}  // namespace velk
