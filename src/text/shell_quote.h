#pragma once
// A word quoted for a POSIX shell, so that a command velk suggests can be
// pasted as it is printed, whatever the path holds.
#include <string>

namespace velk {

std::string shell_quoted(const std::string& s);

}  // namespace velk
