#pragma once
// The narrowest door to a drive's bytes: a byte-addressed device that the
// volume layer cuts into sectors. Behind it an image file or block device
// (FileBlockDevice) or plain memory for tests (MemoryBlockDevice).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace velk {

class DirectReader;

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    virtual uint64_t size_bytes() const = 0;
    // Whole transfers only: false unless every byte was moved.
    virtual bool read(uint64_t offset, void* buf, size_t len) = 0;
    virtual bool write(uint64_t offset, const void* buf, size_t len) = 0;
    // `count` pieces of `piece_len` bytes, written back to back from offset.
    virtual bool write_pieces(uint64_t offset, const uint8_t* const* pieces, size_t count, size_t piece_len);
    // To stable storage.
    virtual bool flush() = 0;
    // A read whose bytes come from the medium, not from a cache that would
    // return what was just written. Devices without a cache read as usual.
    virtual bool read_uncached(uint64_t offset, void* buf, size_t len) { return read(offset, buf, len); }
    // Deallocates the range, keeping the device's size; on success the range
    // reads as zeros. False when the device cannot punch (the caller then
    // writes zeros itself).
    virtual bool punch_hole(uint64_t /*offset*/, uint64_t /*len*/) { return false; }
};

class MemoryBlockDevice : public BlockDevice {
public:
    explicit MemoryBlockDevice(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t size_bytes() const override { return bytes_.size(); }
    bool read(uint64_t offset, void* buf, size_t len) override;
    bool write(uint64_t offset, const void* buf, size_t len) override;
    bool flush() override { return true; }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Owns the descriptor. Opened read-write with an exclusive, non-blocking
// flock, so two runs never rewrite one volume at once, and an exclusive
// open-file-description lock over the whole file, the kind emulators take,
// so that they and velk see each other. Opened read-only with a shared flock
// where it is free (no run can begin while one reads), and the locks of
// others only looked at. A block device opened for writing is also opened
// O_EXCL, which the kernel refuses while the device is mounted or otherwise
// claimed.
// Uncached reads (the read-back of a verified write) use direct I/O where the
// host allows it: see platform/direct_reader.h.
class FileBlockDevice : public BlockDevice {
public:
    // in_use: another run holds the flock; held: the kernel refused
    // exclusive access to the block device.
    enum class OpenResult { ok, cannot_open, in_use, held };
    // What the open saw of the locks of others.
    struct OthersLocks {
        bool run = false;    // a run's exclusive flock (read-only opens)
        bool write = false;  // an fcntl lock that conflicts with the open's use
    };
    // On failure returns null and sets `result` and `status` (why, with the
    // host's errno where it gave one).
    static std::unique_ptr<FileBlockDevice> open(const std::string& path, bool read_only, OpenResult& result,
                                                 Status& status);
    ~FileBlockDevice() override;
    FileBlockDevice(const FileBlockDevice&) = delete;
    FileBlockDevice& operator=(const FileBlockDevice&) = delete;

    uint64_t size_bytes() const override { return size_; }
    bool read(uint64_t offset, void* buf, size_t len) override;
    bool write(uint64_t offset, const void* buf, size_t len) override;
    bool write_pieces(uint64_t offset, const uint8_t* const* pieces, size_t count, size_t piece_len) override;
    bool flush() override;
    bool read_uncached(uint64_t offset, void* buf, size_t len) override;
    bool punch_hole(uint64_t offset, uint64_t len) override;

    // Whether read_uncached reads with direct I/O (opens it if not yet).
    bool reads_direct();
    const OthersLocks& others_locks() const { return others_; }
    // The open file's device and inode (or device number), to find others.
    const struct stat& identity() const { return identity_; }

private:
    FileBlockDevice(int fd, uint64_t size, bool read_only, const struct stat& identity, std::string path);
    bool inside(uint64_t offset, uint64_t len) const { return offset <= size_ && len <= size_ - offset; }
    bool read_uncached_through_cache(uint64_t offset, void* buf, size_t len);
    int fd_;
    uint64_t size_;
    bool read_only_;
    bool block_device_;
    struct stat identity_;
    OthersLocks others_;
    std::string path_;
    std::unique_ptr<DirectReader> direct_;
    bool direct_tried_ = false;
};

}  // namespace velk
