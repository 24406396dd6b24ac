#pragma once
// A Console that holds what it is given, in order, until the run decides:
// release() passes it on as if it had been written straight away, drop()
// forgets it. From then on it writes through. --report uses it to keep the
// start-up's banner and echo off its output while parse errors still show.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace velk {

class HeldConsole : public Console {
public:
    explicit HeldConsole(Console& target) : target_(target) {}

    void out(std::string_view text) override {
        if (holding_) held_.emplace_back(false, std::string(text));
        else target_.out(text);
    }
    void err(std::string_view text) override {
        if (holding_) held_.emplace_back(true, std::string(text));
        else target_.err(text);
    }

    void release() {
        for (const auto& [to_err, text] : held_) {
            if (to_err) target_.err(text);
            else target_.out(text);
        }
        drop();
    }
    // Standard output is forgotten, standard error passed on: a --json run's
    // standard output holds its object or nothing.
    void release_errors_only() {
        for (const auto& [to_err, text] : held_)
            if (to_err) target_.err(text);
        drop();
    }
    void drop() {
        held_.clear();
        holding_ = false;
    }

private:
    Console& target_;
    bool holding_ = true;
    std::vector<std::pair<bool, std::string>> held_;  // (to standard error, text)
};

}  // namespace velk
