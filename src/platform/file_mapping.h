#pragma once
// An image file's bytes mapped into memory, shared with the file, so that a
// transfer is a memory copy instead of a system call. The mapping is undone
// when the object goes.
#include <cstddef>
#include <cstdint>
#include <memory>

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
    // Asks the host to bring every page in now, in large reads, rather than
    // one fault at a time as the copies reach them.
    void prefetch();
    // Writes the pages changed through the mapping to the file, and waits.
    bool sync();

private:
    FileMapping(uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    uint8_t* bytes_;
    size_t size_;
};

}  // namespace velk
