#pragma once
// The usage text exactly as the program must print it: 17 lines, the first
// and last 48 equals signs, trailing blanks kept on three of them.
#include <string>

namespace velk::test {

inline const std::string kUsageText = std::string(48, '=') + "\n"
    " Usage : velk [drive] [options] \n"
    "-----------------<options>----------------------\n"
    "  -a      : Auto  \n"
    "  -h      : High speed\n"
    "  -v      : Verify\n"
    "  -s[n]   : Safety mode\n"
    "  -f..    : Fix file\n"
    "  -p..    : Preceding file\n"
    "  -e      : Entry\n"
    "  -i      : Infomation\n"
    "  -d      : Demo mode\n"
    "  -xp[n]  : Use EMS memory\n"
    "  -xt[n]  : Use EMB(XMS) memory\n"
    "  -r..    : Read data file (default 'VELK.DAT')\n"
    "  -?      : Help  \n" + std::string(48, '=') + "\n";

}  // namespace velk::test
