/*
 * Single quotes protect everything but themselves, so it's becomes 'it'\''s'.
 */
#include "text/shell_quote.h"

namespace velk {

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace velk
