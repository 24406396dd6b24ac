#pragma once
// printf-style formatting into a std::string. The program's messages are
// specified as C format strings ("%4d", "%04X", "%3ld"), so they are produced
// by the C formatter itself rather than re-implemented.
#include <string>

namespace velk {

[[gnu::format(printf, 1, 2)]] std::string strfmt(const char* fmt, ...);

}  // namespace velk
