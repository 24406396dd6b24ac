#pragma once
// Reads that come from the medium, not from the host's page cache: a second
// descriptor opened with O_DIRECT on the same file or device. Direct I/O
// wants offsets, lengths and memory aligned to the device's block, so each
// read fetches the aligned span around the bytes asked for into a bounce
// buffer, in pieces of at most 1 MB, and copies the wanted part out.
// Pages held in the cache stay where they are; the range is written back
// first, so what is read is what was written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velk {

class DirectReader {
public:
    // Opens a direct descriptor on the file or device behind `fd` (whose
    // path was `path`). Null when the host's file system refuses direct
    // reads (a memory file system, for one: there the cache is the medium).
    static std::unique_ptr<DirectReader> open(int fd, const std::string& path, bool block_device);
    ~DirectReader();
    DirectReader(const DirectReader&) = delete;
    DirectReader& operator=(const DirectReader&) = delete;

    // `len` bytes from byte `offset`, all or false. `cached_fd` is the
    // descriptor whose dirty pages are written back before the read.
    bool read(int cached_fd, uint64_t offset, void* buf, size_t len);

private:
    struct FreeAligned {
        void operator()(uint8_t* p) const;
    };
    DirectReader(int fd, size_t align, std::unique_ptr<uint8_t, FreeAligned> bounce)
        : fd_(fd), align_(align), bounce_(std::move(bounce)) {}
    bool read_span(uint64_t lo, size_t len, size_t& got);
    int fd_;
    size_t align_;
    std::unique_ptr<uint8_t, FreeAligned> bounce_;
};

}  // namespace velk
