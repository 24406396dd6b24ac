#pragma once
// Host files for the journal: random access, durable on flush, and created
// and removed so that the directory entry itself is durable.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velk {

class JournalFile {
public:
    virtual ~JournalFile() = default;
    virtual bool read(uint64_t offset, void* buf, size_t len) = 0;         // false unless all read
    virtual bool write(uint64_t offset, const void* buf, size_t len) = 0;  // false unless all written
    virtual bool truncate(uint64_t len) = 0;
    virtual bool flush() = 0;  // the written bytes are durable
    virtual uint64_t size() = 0;
};

class JournalStore {
public:
    virtual ~JournalStore() = default;
    // Creates (or truncates) the file and makes its directory entry durable.
    // Null with `why` on failure.
    virtual std::unique_ptr<JournalFile> create(const std::string& path, std::string& why) = 0;
    // Null when the file does not exist (why empty) or cannot be opened (why set).
    virtual std::unique_ptr<JournalFile> open_existing(const std::string& path, std::string& why) = 0;
    // Unlinks and makes the removal durable. True when gone.
    virtual bool remove(const std::string& path) = 0;
};

}  // namespace velk
