#pragma once
// What the report needs to know about standard output: whether it is a
// terminal (colour cells) and how many columns it has (the map's width).
#include <cstdint>

#include "platform/platform.h"

namespace velk {

class Terminal {
public:
    virtual ~Terminal() = default;
    virtual bool stdout_is_terminal() = 0;
    // Columns of the output: the terminal's own width, else COLUMNS, else 80.
    virtual uint16_t stdout_columns() = 0;
    // Colour is wanted: a terminal, and neither NO_COLOR set nor TERM=dumb.
    virtual bool stdout_wants_colour() = 0;
};

// The host's standard output, asked through isatty and TIOCGWINSZ.
class HostTerminal : public Terminal {
public:
    explicit HostTerminal(Environment& env) : env_(env) {}
    bool stdout_is_terminal() override;
    uint16_t stdout_columns() override;
    bool stdout_wants_colour() override;

private:
    Environment& env_;
};

}  // namespace velk
