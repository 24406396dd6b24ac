#pragma once
// What the run needs to know about its two output streams: whether standard
// output is a terminal (colour cells) and how many columns it has (the map's
// width), and whether standard error is a terminal that takes the start-up's
// screen control. A pipe or a file gets plain text.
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
    // The screen clear and cursor moves may go to standard error: a terminal,
    // and neither NO_COLOR set nor TERM=dumb. A stand-in that does not say
    // gets plain text.
    virtual bool stderr_wants_control() { return false; }
};

// The host's standard output and error, asked through isatty and TIOCGWINSZ.
class HostTerminal : public Terminal {
public:
    explicit HostTerminal(Environment& env) : env_(env) {}
    bool stdout_is_terminal() override;
    uint16_t stdout_columns() override;
    bool stdout_wants_colour() override;
    bool stderr_wants_control() override;

private:
    bool plain_text_asked();
    Environment& env_;
};

}  // namespace velk
