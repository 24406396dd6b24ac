#pragma once
// In-memory stand-ins for every host service, so that each test builds a
// fresh run, scripts its keys, and reads both console streams.
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos_standins/conventional_memory.h"
#include "platform/dos.h"
#include "platform/host_drive.h"
#include "dos_standins/dpb_builder.h"
#include "rehearsal/io_stats.h"
#include "platform/platform.h"
#include "host_linux/terminal.h"
#include "run_context.h"

namespace velk::test {

class CaptureConsole : public Console {
public:
    void out(std::string_view t) override { out_text += t; both += t; }
    void err(std::string_view t) override { err_text += t; both += t; }
    void clear() { out_text.clear(); err_text.clear(); both.clear(); }
    std::string out_text, err_text, both;
};

class ScriptedKeyboard : public Keyboard {
public:
    bool key_waiting() override { return !keys.empty(); }
    int read_key() override {
        ++reads;
        if (keys.empty()) return -1;
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    void drop_typeahead() override {
        if (terminal) keys.clear();
    }
    bool from_script() const override { return !terminal; }
    int peek_key() override { return keys.empty() ? -1 : keys.front(); }
    void type(const std::string& s) {
        for (unsigned char c : s) keys.push_back(c);
    }
    std::deque<int> keys;
    bool terminal = false;
    int reads = 0;
};

class FakeClock : public Clock {
public:
    int64_t now_seconds() override {
        int64_t t = now;
        now += step;
        return t;
    }
    int64_t now = 1000;
    int64_t step = 0;
};

class MapEnvironment : public Environment {
public:
    std::optional<std::string> get(const std::string& name) override {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    }
    std::map<std::string, std::string> vars;
};

// Counts the interrupt's ignoring; from the `stop_at`-th question on (1:
// the first) reports `stop` as the host's stop request.
class CountingSignals : public SignalControl {
public:
    void ignore_interrupt() override { ++ignored; }
    std::string stop_asked() override {
        ++asked;
        return stop_at != 0 && asked >= stop_at ? stop : std::string();
    }
    int ignored = 0;
    int asked = 0;
    int stop_at = 0;
    std::string stop = "SIGTERM";
};

// Files held in memory; a path listed in `directories` fails to open as text,
// a path under a prefix in `unwritable` fails to be created; the mappings in
// `volumes` name existing images or devices.
class MemoryFiles : public FileSystem {
public:
    std::unique_ptr<TextReader> open_text(const std::string& path) override;
    std::unique_ptr<BinaryWriter> create_binary(const std::string& path) override;
    bool names_volume(const std::string& mapping) override { return volumes.count(mapping) != 0; }
    std::map<std::string, std::string> files;
    std::set<std::string> volumes;
    std::set<std::string> directories;
    std::set<std::string> unwritable;
};

// A drive held in memory: bytes of the volume, its sector size and the
// parameter block a test sets. With `dpb` empty the block is built from the
// boot sector in `bytes` by the same builder the host uses; get_dpb fails
// when that is no sane FAT12/FAT16 boot sector.
struct MemoryDrive {
    std::vector<uint8_t> bytes;
    uint16_t sector_size = 512;
    std::vector<uint8_t> dpb;  // empty: built from the boot sector in bytes
    std::optional<ExtendedDpb> extended;  // none: built from the boot sector in bytes
    std::set<uint32_t> fail_read, fail_write;
    std::map<uint32_t, int> reads, writes;  // per first sector of each call
};

class MemoryDos : public DosServices, public DosOnlyDrive {
public:
    MemoryDos() : DosOnlyDrive(static_cast<DosServices&>(*this)) {}
    int major_version() override { return version; }
    uint8_t current_drive() override { return current; }
    void map_drive(char letter, const std::string& path) override { mapped[letter] = path; }
    void set_read_only(bool ro) override { read_only = ro; }
    bool get_dpb(uint8_t drive, std::vector<uint8_t>& block) override {
        ++dpb_reads;
        failed = !build(drive, block);
        return !failed;
    }
    bool build(uint8_t drive, std::vector<uint8_t>& block) {
        error.clear();
        if (busy) {
            error = "in use by another program";
            return false;
        }
        auto it = drives.find(drive);
        if (it == drives.end()) {
            error = "not mapped";
            return false;
        }
        if (!it->second.dpb.empty()) {
            block = it->second.dpb;
            return true;
        }
        const std::vector<uint8_t>& bytes = it->second.bytes;
        if (bytes.size() < 512) {
            error = "no boot sector";
            return false;
        }
        if (const Status dos_took = build_dpb(bytes.data(), bytes.size(), version, block); !dos_took) {
            error = dos_took.text();
            return false;
        }
        block[0] = drive;
        return true;
    }
    bool get_extended_dpb(uint8_t drive, ExtendedDpb& params) override {
        auto it = drives.find(drive);
        if (busy || it == drives.end() || it->second.bytes.size() < 512) return false;
        if (it->second.extended) {
            params = *it->second.extended;
            return true;
        }
        const Status dos_took = build_extended_dpb(it->second.bytes.data(), it->second.bytes.size(), params);
        error = dos_took.text();
        return dos_took.ok();
    }
    std::string last_error() const override { return error; }
    bool drive_busy() const override { return busy; }
    // The user's line after a refusal, as a test sets it; only while the last
    // get_dpb failed.
    std::string refusal_hint() const override { return failed ? hint : std::string(); }
    std::string take_open_warning() override { return std::exchange(warning, std::string()); }
    int abs_read(uint8_t drive, uint32_t s, uint16_t n, uint8_t* buf) override {
        MemoryDrive* d = find(drive, s, n);
        if (!d) return -1;
        d->reads[s]++;
        tally("drive_reads", "drive_read_bytes", *d, n);
        for (uint32_t k = s; k < s + n; ++k)
            if (d->fail_read.count(k)) return -1;
        std::memcpy(buf, d->bytes.data() + static_cast<size_t>(s) * d->sector_size,
                    static_cast<size_t>(n) * d->sector_size);
        return 0;
    }
    int abs_write(uint8_t drive, uint32_t s, uint16_t n, const uint8_t* buf) override {
        MemoryDrive* d = find(drive, s, n);
        if (!d || read_only) return -1;
        d->writes[s]++;
        tally("drive_writes", "drive_write_bytes", *d, n);
        for (uint32_t k = s; k < s + n; ++k)
            if (d->fail_write.count(k)) return -1;
        std::memcpy(d->bytes.data() + static_cast<size_t>(s) * d->sector_size, buf,
                    static_cast<size_t>(n) * d->sector_size);
        return 0;
    }
    void disk_reset() override {
        ++resets;
        if (stats) stats->add("drive_flushes", drives.size());
    }

    std::map<uint8_t, MemoryDrive> drives;
    std::map<char, std::string> mapped;
    int version = 6;
    uint8_t current = 2;
    bool read_only = false;
    int resets = 0;
    bool busy = false;  // get_dpb fails as for a volume locked by another run
    std::string error;
    std::string hint;     // refusal_hint() after a failed get_dpb
    std::string warning;  // handed out once by take_open_warning()
    bool failed = false;
    int dpb_reads = 0;
    // Counted like the host's drives when set.
    IoStats* stats = nullptr;

protected:
    void tally(const char* requests, const char* bytes, const MemoryDrive& d, uint16_t n) {
        if (!stats) return;
        stats->add(requests);
        stats->add(bytes, static_cast<uint64_t>(n) * d.sector_size);
    }

private:
    MemoryDrive* find(uint8_t drive, uint32_t s, uint16_t n) {
        auto it = drives.find(drive);
        if (it == drives.end()) return nullptr;
        MemoryDrive& d = it->second;
        uint64_t end = (static_cast<uint64_t>(s) + n) * d.sector_size;
        if (end > d.bytes.size()) return nullptr;
        return &d;
    }
};

// The two output streams' terminal facts. By default standard error is the
// DOS screen (the start-up clears it) and standard output is plain text of
// 80 columns, so listings and maps compare as text.
class FakeTerminal : public Terminal {
public:
    bool stdout_is_terminal() override { return stdout_terminal; }
    uint16_t stdout_columns() override { return columns; }
    bool stdout_wants_colour() override { return stdout_terminal; }
    bool stderr_wants_control() override { return stderr_control; }
    bool stdout_terminal = false;
    bool stderr_control = true;
    uint16_t columns = 80;
};

// Owns one of each stand-in; `platform` refers to them.
struct FakePlatform {
    CaptureConsole console;
    ScriptedKeyboard keyboard;
    FakeClock clock;
    MapEnvironment env;
    MemoryDos dos;
    ParagraphAllocator conv{640 * 1024 / 16};
    MemoryFiles files;
    CountingSignals signals;
    FakeTerminal terminal;
    Platform platform{console, keyboard, clock, env, dos, dos, conv, files, signals, nullptr, nullptr, &terminal};
};

}  // namespace velk::test
