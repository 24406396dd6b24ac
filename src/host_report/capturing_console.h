#pragma once
// A Console that keeps what it is given, so routines that print progress
// marks and messages can run inside the report without reaching the screen.
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace velk {

class CapturingConsole : public Console {
public:
    void out(std::string_view text) override { out_text += text; }
    void err(std::string_view text) override { err_text += text; }
    std::string out_text;
    std::string err_text;
};

}  // namespace velk
