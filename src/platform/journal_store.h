#pragma once
// The host files that hold a run's journal: random access, durable on
// flush, created and removed durably. The journal itself lives above; only
// host_linux/ touches the files.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk {

// One open journal file; owns its descriptor.
class JournalFile {
public:
    virtual ~JournalFile() = default;
    // False unless all `len` bytes were read (also when they lie past the end).
    virtual bool read(uint64_t offset, void* buf, size_t len) = 0;
    // False unless all `len` bytes were written; a write past the end
    // extends the file.
    virtual bool write(uint64_t offset, const void* buf, size_t len) = 0;
    // `count` pieces of `piece_len` bytes written back to back from offset,
    // as one write; by default gathered first.
    virtual bool write_pieces(uint64_t offset, const uint8_t* const* pieces, size_t count, size_t piece_len);
    virtual bool truncate(uint64_t len) = 0;
    // The written bytes are durable (fdatasync).
    virtual bool flush() = 0;
    virtual uint64_t size() = 0;
};

class JournalStore {
public:
    virtual ~JournalStore() = default;
    // A new file holding `first_bytes`, mode 0600, durable with its directory
    // entry. It takes its name only once those bytes are durable, so the
    // name never shows a torn beginning, and it never replaces what is at
    // `path` already ("File exists"). Null with `why` (the host's error text,
    // e.g. "Read-only file system") on failure. The directory must exist,
    // except the per-user state directory, which is created (mode 0700)
    // below the existing directory it lives in.
    virtual std::unique_ptr<JournalFile> create(const std::string& path, const std::vector<uint8_t>& first_bytes,
                                                std::string& why) = 0;
    std::unique_ptr<JournalFile> create(const std::string& path, std::string& why) { return create(path, {}, why); }
    // Why what is at `path` is not a file velk may take for its journal (a
    // symbolic link, a directory, a device, a file with other links, another
    // user's file, one that others may write), for the user; empty when
    // nothing is there or it is a regular file of the user's own.
    virtual std::string untrusted(const std::string& /*path*/) { return {}; }
    // Null when the file does not exist (`why` empty) or cannot be opened or
    // trusted (`why` set).
    virtual std::unique_ptr<JournalFile> open_existing(const std::string& path, std::string& why) = 0;
    // True when another opener holds the journal at `path` open for its run
    // (a run of velk still under way, or finishing it), so that it is left
    // alone by a start that did not reach it through the drive's lock.
    virtual bool in_use(const std::string& /*path*/) { return false; }
    // Unlinks and makes the removal durable. True when the file is gone
    // (also when it was not there); false, leaving it, when what is there is
    // untrusted.
    virtual bool remove(const std::string& path) = 0;
};

}  // namespace velk
