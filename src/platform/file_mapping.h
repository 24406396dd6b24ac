#pragma once
// A range of an image file mapped into memory, shared with the file, so that
// a transfer is a memory copy instead of a system call. The mapping is undone
// when the object goes.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velk {

class FileMapping {
public:
    // Maps bytes [offset, offset + len) of `fd` for reading and writing; null
    // when the host refuses (no address room, a file system without
    // mappings).
    static std::unique_ptr<FileMapping> map(int fd, uint64_t offset, uint64_t len);
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    bool covers(uint64_t offset, size_t len) const {
        return offset >= first_ && offset - first_ <= len_ && len <= len_ - (offset - first_);
    }
    // Where byte `offset` of the file is in memory; only for covered bytes.
    uint8_t* at(uint64_t offset) const { return start_ + (offset - first_); }
    // Brings every page of the range in now and waits for it: one long read
    // from the file instead of a page fault per page as the copies reach
    // them, which is several times faster when the pages are not cached.
    void prefetch();
    // Writes the pages changed through the mapping to the file, and waits.
    bool sync();

private:
    FileMapping(uint8_t* mapped, size_t mapped_len, uint8_t* start, uint64_t first, uint64_t len)
        : mapped_(mapped), mapped_len_(mapped_len), start_(start), first_(first), len_(len) {}
    uint8_t* mapped_;     // from the page that holds byte `first_`
    size_t mapped_len_;
    uint8_t* start_;      // byte `first_` of the file
    uint64_t first_;
    uint64_t len_;
};

}  // namespace velk
