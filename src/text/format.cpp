/*
 * Measures the formatted text first, then writes it into a string of that size.
 */
#include "text/format.h"

#include <cstdarg>
#include <cstdio>

namespace velk {

std::string strfmt(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the second needs a copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // One extra byte for vsnprintf's NUL, cut off again below.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

}  // namespace velk
