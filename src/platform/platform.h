#pragma once
// The host services the program uses, each behind a narrow interface, so that
// a test can build a fresh run over in-memory stand-ins and read both console
// streams. Only their implementations in host_linux/ touch the host's files,
// terminal, signals and clock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

class DosServices;
class HostDrive;
class JournalStore;
class JournalIndexFile;
class ParagraphAllocator;
class EmsManager;
class XmsDriver;
class Terminal;
class IoStats;
class MoveMeter;

// The two console streams, byte for byte.
class Console {
public:
    virtual ~Console() = default;
    virtual void out(std::string_view text) = 0;  // standard output
    virtual void err(std::string_view text) = 0;  // standard error
};

// Keys. On a terminal: unechoed single keys, typeahead droppable. From a pipe
// or file: its bytes in order, nothing dropped.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    // A key can be read without waiting. False at end of input.
    virtual bool key_waiting() = 0;
    // Waits for one key; -1 at end of input.
    virtual int read_key() = 0;
    // Drops keys typed ahead (a no-op when input is not a terminal).
    virtual void drop_typeahead() = 0;
    // Keys from a script's input (not a terminal) are its answers to the
    // prompts, in order, so code that would drop a stray key looks first and
    // leaves it in place.
    virtual bool from_script() const { return false; }
    // The waiting key without taking it; -1 when none is waiting.
    virtual int peek_key() { return -1; }
};

// Calendar clock in whole seconds.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t now_seconds() = 0;
};

class Environment {
public:
    virtual ~Environment() = default;
    virtual std::optional<std::string> get(const std::string& name) = 0;
};

// The interrupt signal, and the host's requests to stop the move.
class SignalControl {
public:
    virtual ~SignalControl() = default;
    // For the rest of the run the interrupt signal does not end the process.
    virtual void ignore_interrupt() = 0;
    // From the start of the move to the end of the run the host's stop
    // requests (Ctrl-C, a termination request) do not end the process but
    // are held for the move to answer at its next consistent point. A host
    // without such requests only ignores the interrupt.
    virtual void hold_stop_requests() { ignore_interrupt(); }
    // What asked the move to stop ("Ctrl-C", "SIGTERM"), for the note of the
    // stop; empty while nothing has.
    virtual std::string stop_asked() { return {}; }
};

// Host files used by the data file and the dump.
class TextReader {
public:
    virtual ~TextReader() = default;
    // Reads like fgets with a buffer of max_chars + 1: at most max_chars
    // characters, stopping after a line feed. False at end of file with
    // nothing read. `ended_by_eof` tells whether this read hit end of file.
    virtual bool read_piece(std::string& piece, size_t max_chars, bool& ended_by_eof) = 0;
};

class BinaryWriter {
public:
    virtual ~BinaryWriter() = default;
    virtual bool write(const void* data, size_t size) = 0;
    virtual bool close() = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Fails for a path that names a directory.
    virtual std::unique_ptr<TextReader> open_text(const std::string& path) = 0;
    // Creates or truncates, read and write permission.
    virtual std::unique_ptr<BinaryWriter> create_binary(const std::string& path) = 0;
    // True when `mapping` (PATH or PATH@@OFFSET, the offset in decimal bytes)
    // names an existing regular file or block device, so that a command-line
    // word can stand for a drive's volume.
    virtual bool names_volume(const std::string& /*mapping*/) { return false; }
    // Why a word that names no volume does not ("no such file", "a
    // directory"), for the user; empty when there is nothing to say.
    virtual std::string why_not_volume(const std::string& /*mapping*/) { return {}; }
};

// Everything a run reaches on the host. EMS and XMS are null when no manager
// or driver is installed.
struct Platform {
    Console& console;
    Keyboard& keyboard;
    Clock& clock;
    Environment& env;
    DosServices& dos;
    HostDrive& drive;  // the same drives, as the host has them
    ParagraphAllocator& conv;
    FileSystem& files;
    SignalControl& signals;
    EmsManager* ems = nullptr;
    XmsDriver* xms = nullptr;
    // Standard output's terminal facts for the report's map; null: the host's
    // own standard output is asked.
    Terminal* terminal = nullptr;
    // The files of the run's journal; null: no journal can be kept.
    JournalStore* journals = nullptr;
    // The index of pending journals by volume; null: the host keeps none.
    JournalIndexFile* journal_index = nullptr;
    // Counters for measuring (VELK_IO_STATS); null: nothing is counted.
    IoStats* stats = nullptr;
    // The move's moments for the same counters; null: nothing is counted.
    MoveMeter* meter = nullptr;
};

// The services a platform made from another replaces; null: the other's.
struct PlatformOverrides {
    Console* console = nullptr;
    Keyboard* keyboard = nullptr;
    DosServices* dos = nullptr;
    HostDrive* drive = nullptr;
    ParagraphAllocator* conv = nullptr;
    SignalControl* signals = nullptr;
};

// The one way a platform is made from another: the run's own over the
// driver's decorators, and every nested run's over the run's.
inline Platform platform_with(const Platform& base, const PlatformOverrides& o) {
    Platform p{o.console ? *o.console : base.console,
               o.keyboard ? *o.keyboard : base.keyboard,
               base.clock,
               base.env,
               o.dos ? *o.dos : base.dos,
               o.drive ? *o.drive : base.drive,
               o.conv ? *o.conv : base.conv,
               base.files,
               o.signals ? *o.signals : base.signals,
               base.ems,
               base.xms,
               base.terminal};
    p.journals = base.journals;
    p.journal_index = base.journal_index;
    p.stats = base.stats;
    p.meter = base.meter;
    return p;
}

}  // namespace velk
