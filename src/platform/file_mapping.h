#pragma once
// An image file's bytes mapped into memory, shared with the file, so that a
// transfer is a memory copy instead of a system call. The mapping is undone
// when the object goes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velk {

class FileMapping {
public:
    // Maps the first `size` bytes of `fd` for reading and writing; null when
    // the host refuses (no address room, a file system without mappings).
    static std::unique_ptr<FileMapping> map(int fd, uint64_t size);
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    uint8_t* bytes() const { return bytes_; }
    size_t size() const { return size_; }
    // Brings in the pages of every window of `window_bytes` that the range
    // touches, the first time one is touched: in one large read from the
    // file rather than a page fault per page as the copies reach them.
    // Windows are never brought in twice, and never for a range not asked.
    void prefetch(uint64_t offset, size_t len);
    static constexpr size_t window_bytes = size_t{1} << 20;
    // Writes the pages changed through the mapping to the file, and waits.
    bool sync();

private:
    FileMapping(uint8_t* bytes, size_t size)
        : bytes_(bytes), size_(size), present_((size + window_bytes - 1) / window_bytes, false) {}
    uint8_t* bytes_;
    size_t size_;
    std::vector<bool> present_;  // per window: brought in already
    bool populate_works_ = true;
};

}  // namespace velk
