#pragma once
// The host's own services behind the platform interfaces: the two console
// streams, the keyboard on a terminal or from a pipe, the clock, the
// environment, text and binary files, and the interrupt signal.
#include <termios.h>

#include "platform/platform.h"

namespace velk {

// Standard output is buffered; it is flushed before anything goes to
// standard error so that the two streams interleave in the order written.
class HostConsole : public Console {
public:
    HostConsole();
    ~HostConsole() override;
    void out(std::string_view text) override;
    void err(std::string_view text) override;
};

// On a terminal: raw, unechoed single keys until the object dies (or a signal
// ends the process), typeahead droppable. Ctrl-Z gives the shell its terminal
// back as it was; continued in the foreground, the keyboard is raw again. Otherwise the bytes of standard
// input in order, nothing dropped.
class HostKeyboard : public Keyboard {
public:
    HostKeyboard();
    ~HostKeyboard() override;
    HostKeyboard(const HostKeyboard&) = delete;
    HostKeyboard& operator=(const HostKeyboard&) = delete;

    bool key_waiting() override;
    int read_key() override;
    void drop_typeahead() override;
    bool from_script() const override { return !terminal_; }
    int peek_key() override { return fill_pending() ? pending_ : -1; }

private:
    bool fill_pending();

    bool terminal_ = false;
    bool raw_ = false;
    bool job_control_ = false;  // Ctrl-Z and continue handled (restore, raw again)
    int pending_ = -1;  // a byte read by key_waiting, not yet handed out
    bool at_end_ = false;
};

class HostClock : public Clock {
public:
    int64_t now_seconds() override;
};

class HostEnvironment : public Environment {
public:
    std::optional<std::string> get(const std::string& name) override;
};

class HostFileSystem : public FileSystem {
public:
    std::unique_ptr<TextReader> open_text(const std::string& path) override;
    std::unique_ptr<BinaryWriter> create_binary(const std::string& path) override;
    bool names_volume(const std::string& mapping) override;
    std::string why_not_volume(const std::string& mapping) override;
};

// Ctrl-C, SIGTERM and SIGHUP during the move: see stop_signals.h.
class HostSignals : public SignalControl {
public:
    HostSignals();
    void ignore_interrupt() override;
    void hold_stop_requests() override;
    std::string stop_asked() override;
};

}  // namespace velk
