#pragma once
// A Console that holds what it is given, in order, until release(), and
// passes everything straight on from then. With --report --json standard
// output must hold the JSON object alone, but whether the run is one is
// known only after the start-up has printed its lines: release(false) then
// drops the held standard output and passes on the held standard error.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace velk {

class HeldConsole : public Console {
public:
    explicit HeldConsole(Console& to) : to_(to) {}

    void out(std::string_view text) override { pass(true, text); }
    void err(std::string_view text) override { pass(false, text); }

    void release(bool keep_out) {
        if (released_) return;
        released_ = true;
        for (const auto& [is_out, text] : held_) {
            if (!is_out) to_.err(text);
            else if (keep_out) to_.out(text);
        }
        held_.clear();
    }

private:
    void pass(bool is_out, std::string_view text) {
        if (!released_) held_.emplace_back(is_out, std::string(text));
        else if (is_out) to_.out(text);
        else to_.err(text);
    }

    Console& to_;
    bool released_ = false;
    std::vector<std::pair<bool, std::string>> held_;
};

}  // namespace velk
