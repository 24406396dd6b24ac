#pragma once
// The narrowest door to a drive's bytes: a byte-addressed device that the
// volume layer cuts into sectors. Behind it an image file or block device
// (FileBlockDevice) or plain memory for tests (MemoryBlockDevice).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velk {

class DirectReader;
class FileMapping;

// One piece of a vectored transfer: `len` bytes at byte `offset`.
struct ReadPiece {
    uint64_t offset;
    void* buf;
    size_t len;
};
struct WritePiece {
    uint64_t offset;
    const void* buf;
    size_t len;
};

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    virtual uint64_t size_bytes() const = 0;
    // Whole transfers only: false unless every byte was moved.
    virtual bool read(uint64_t offset, void* buf, size_t len) = 0;
    virtual bool write(uint64_t offset, const void* buf, size_t len) = 0;
    // To stable storage.
    virtual bool flush() = 0;
    // A read whose bytes come from the medium, not from a cache that would
    // return what was just written. Devices without a cache read as usual.
    virtual bool read_uncached(uint64_t offset, void* buf, size_t len) { return read(offset, buf, len); }
    // Deallocates the range, keeping the device's size; on success the range
    // reads as zeros. False when the device cannot punch (the caller then
    // writes zeros itself).
    virtual bool punch_hole(uint64_t /*offset*/, uint64_t /*len*/) { return false; }
    // Several transfers in one call, done in the order given, each exactly as
    // read() or write() would do it: results[k] is 0 when piece k moved whole,
    // -1 when not (`results` has one slot per piece). 0 when every piece
    // moved, else -1. These loop over read() and write(); a device that can
    // do better overrides them.
    virtual int read_many(std::span<const ReadPiece> pieces, std::span<int> results);
    virtual int write_many(std::span<const WritePiece> pieces, std::span<int> results);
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

// Owns the descriptor. Opened read-only without a lock, or read-write with an
// exclusive, non-blocking lock so two runs never rewrite one volume at once.
//
// The volume's range of an image file opened for writing can be mapped into
// memory (map_range), so that a transfer is a memory copy: a relocation
// makes one small transfer per cluster, and a system call each costs several
// times the copy (the volume's clusters need not start on a page of the file
// either, which makes every buffered write a partial-page one). Block
// devices, read-only opens, files the host will not map and bytes outside
// the range use pread and pwrite.
//
// What the mapping risks, and why it is safe here:
// - A page that cannot be read in, or a page past the end of a file that
//   another program cut short (the lock is advisory), raises SIGBUS; every
//   copy runs under a guard that turns it into a failed transfer.
// - A killed process loses nothing it copied: the pages belong to the file's
//   page cache, as with pwrite, and the host writes them back. A power cut
//   loses what was not flushed, as with pwrite. flush() writes the changed
//   pages and waits for them.
// - Every copy stays inside the mapping, which is the device's size: the
//   bounds are checked before any byte moves, as for pwrite.
class FileBlockDevice : public BlockDevice {
public:
    enum class OpenResult { ok, cannot_open, in_use };
    // On failure returns null and sets `result` and `why`.
    static std::unique_ptr<FileBlockDevice> open(const std::string& path, bool read_only,
                                                 OpenResult& result, std::string& why);
    ~FileBlockDevice() override;
    FileBlockDevice(const FileBlockDevice&) = delete;
    FileBlockDevice& operator=(const FileBlockDevice&) = delete;

    uint64_t size_bytes() const override { return size_; }
    bool read(uint64_t offset, void* buf, size_t len) override;
    bool write(uint64_t offset, const void* buf, size_t len) override;
    bool flush() override;
    bool read_uncached(uint64_t offset, void* buf, size_t len) override;
    bool punch_hole(uint64_t offset, uint64_t len) override;
    // Neighbouring pieces (each starting where the one before it ends) go to
    // the host as one preadv or pwritev; through a mapping, copies.
    int read_many(std::span<const ReadPiece> pieces, std::span<int> results) override;
    int write_many(std::span<const WritePiece> pieces, std::span<int> results) override;

    // Maps bytes [offset, offset + len) (the volume) when this is an image
    // file opened for writing; true when it did. A block device is left to
    // pread and pwrite, which report a failing page as an error; a mapping
    // would have to turn it into one. The first write brings the whole range
    // into memory, since a relocation reads most of it.
    bool map_range(uint64_t offset, uint64_t len);
    bool mapped() const { return map_ != nullptr; }
    // Whether read_uncached reads with direct I/O (opens it if not yet).
    bool reads_direct();

private:
    FileBlockDevice(int fd, uint64_t size, bool read_only, bool block_device, bool regular_file,
                    std::string path);
    bool inside(uint64_t offset, uint64_t len) const { return offset <= size_ && len <= size_ - offset; }
    bool pread_all(uint64_t offset, void* buf, size_t len);
    bool pwrite_all(uint64_t offset, const void* buf, size_t len);
    bool read_uncached_through_cache(uint64_t offset, void* buf, size_t len);
    int fd_;
    uint64_t size_;
    bool read_only_;
    bool block_device_;
    std::string path_;
    bool regular_file_;
    std::unique_ptr<FileMapping> map_;
    bool prefetched_ = false;
    std::unique_ptr<DirectReader> direct_;
    bool direct_tried_ = false;
};

}  // namespace velk
