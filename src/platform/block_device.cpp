#include "platform/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/bus_error_guard.h"
#include "platform/direct_reader.h"
#include "platform/file_mapping.h"

namespace velk {

int BlockDevice::read_many(std::span<const ReadPiece> pieces, std::span<int> results) {
    int all = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        results[k] = read(pieces[k].offset, pieces[k].buf, pieces[k].len) ? 0 : -1;
        all |= results[k];
    }
    return all;
}

int BlockDevice::write_many(std::span<const WritePiece> pieces, std::span<int> results) {
    int all = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        results[k] = write(pieces[k].offset, pieces[k].buf, pieces[k].len) ? 0 : -1;
        all |= results[k];
    }
    return all;
}

bool MemoryBlockDevice::read(uint64_t offset, void* buf, size_t len) {
    if (offset > bytes_.size() || len > bytes_.size() - offset) return false;
    std::memcpy(buf, bytes_.data() + offset, len);
    return true;
}

bool MemoryBlockDevice::write(uint64_t offset, const void* buf, size_t len) {
    if (offset > bytes_.size() || len > bytes_.size() - offset) return false;
    std::memcpy(bytes_.data() + offset, buf, len);
    return true;
}

std::unique_ptr<FileBlockDevice> FileBlockDevice::open(const std::string& path, bool read_only,
                                                       OpenResult& result, std::string& why) {
    int fd = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        result = OpenResult::cannot_open;
        why = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        result = OpenResult::cannot_open;
        why = path + " is neither an image file nor a block device";
        return nullptr;
    }
    if (!read_only && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            result = OpenResult::in_use;
            why = path + " is in use by another program";
        } else {
            result = OpenResult::cannot_open;
            why = "cannot lock " + path + ": " + std::strerror(e);
        }
        return nullptr;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        uint64_t dev_size = 0;
        if (::ioctl(fd, BLKGETSIZE64, &dev_size) != 0) {
            ::close(fd);
            result = OpenResult::cannot_open;
            why = "cannot size " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        size = dev_size;
    }
    result = OpenResult::ok;
    return std::unique_ptr<FileBlockDevice>(
        new FileBlockDevice(fd, size, read_only, S_ISBLK(st.st_mode), S_ISREG(st.st_mode), path));
}

FileBlockDevice::FileBlockDevice(int fd, uint64_t size, bool read_only, bool block_device,
                                 bool regular_file, std::string path)
    : fd_(fd),
      size_(size),
      read_only_(read_only),
      block_device_(block_device),
      path_(std::move(path)),
      regular_file_(regular_file) {}

// A run that only reads moves little, so read-only opens are not mapped.
bool FileBlockDevice::map_range(uint64_t offset, uint64_t len) {
    if (read_only_ || !regular_file_ || map_ || len == 0 || !inside(offset, len))
        return false;
    map_ = FileMapping::map(fd_, offset, len);
    return map_ != nullptr;
}

// The mapping goes before the descriptor; closing it also drops the lock.
FileBlockDevice::~FileBlockDevice() {
    map_.reset();
    direct_.reset();
    ::close(fd_);
}

bool FileBlockDevice::read(uint64_t offset, void* buf, size_t len) {
    if (!inside(offset, len)) return false;
    if (map_ && map_->covers(offset, len)) return copy_guarding_bus_errors(buf, map_->at(offset), len);
    return pread_all(offset, buf, len);
}

bool FileBlockDevice::write(uint64_t offset, const void* buf, size_t len) {
    if (read_only_ || !inside(offset, len)) return false;
    if (map_ && map_->covers(offset, len)) {
        // The first write starts the relocation, which reads most of the
        // volume: bring it in with one long read now (measured: three to
        // four times faster than a page fault at a time when not cached).
        if (!prefetched_) {
            map_->prefetch();
            prefetched_ = true;
        }
        return copy_guarding_bus_errors(map_->at(offset), buf, len);
    }
    return pwrite_all(offset, buf, len);
}

bool FileBlockDevice::pread_all(uint64_t offset, void* buf, size_t len) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool FileBlockDevice::pwrite_all(uint64_t offset, const void* buf, size_t len) {
    auto* p = static_cast<const uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = ::pwrite(fd_, p, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool FileBlockDevice::flush() {
    if (read_only_) return true;
    if (map_ && !map_->sync()) return false;
    return ::fdatasync(fd_) == 0;
}

bool FileBlockDevice::reads_direct() {
    if (!direct_tried_) {
        direct_tried_ = true;
        direct_ = DirectReader::open(fd_, path_, block_device_);
    }
    return direct_ != nullptr;
}

// Direct I/O where the host allows it: it also works while the pages are
// mapped, and a large read is one request to the medium.
bool FileBlockDevice::read_uncached(uint64_t offset, void* buf, size_t len) {
    if (!inside(offset, len)) return false;
    if (reads_direct()) return direct_->read(fd_, offset, buf, len);
    return read_uncached_through_cache(offset, buf, len);
}

// Where direct I/O is refused: the range is written back first (only clean
// pages can be dropped), then dropped from the page cache, so the read that
// follows goes to the medium. The pages to drop are those the range touches,
// also the partial ones at its ends (the cache drops only whole pages inside
// the range it is given). Pages held by the mapping stay; the file systems
// that refuse direct I/O keep files in memory, where the cache is the medium.
bool FileBlockDevice::read_uncached_through_cache(uint64_t offset, void* buf, size_t len) {
    if (!read_only_ &&
        ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(len),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
        ::fdatasync(fd_) != 0)
        return false;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t lo = offset / page * page;
    const uint64_t hi = (offset + len + page - 1) / page * page;
    ::posix_fadvise(fd_, static_cast<off_t>(lo), static_cast<off_t>(hi - lo), POSIX_FADV_DONTNEED);
    return read(offset, buf, len);
}

namespace {

// The pieces from `first` on that form one span of the device: each starts
// where the one before it ends. At most IOV_MAX of them.
template <typename Piece>
size_t neighbours(std::span<const Piece> pieces, size_t first) {
    size_t n = 1;
    while (first + n < pieces.size() && n < IOV_MAX &&
           pieces[first + n].offset == pieces[first + n - 1].offset + pieces[first + n - 1].len)
        ++n;
    return n;
}

}  // namespace

int FileBlockDevice::read_many(std::span<const ReadPiece> pieces, std::span<int> results) {
    if (map_) return BlockDevice::read_many(pieces, results);
    int all = 0;
    std::vector<iovec> iov;
    for (size_t k = 0; k < pieces.size();) {
        const size_t n = neighbours(pieces, k);
        const uint64_t at = pieces[k].offset;
        const uint64_t end = pieces[k + n - 1].offset + pieces[k + n - 1].len;
        ssize_t got = -1;
        if (n > 1 && end >= at && inside(at, end - at)) {
            iov.clear();
            for (size_t j = k; j < k + n; ++j) iov.push_back({pieces[j].buf, pieces[j].len});
            do {
                got = ::preadv(fd_, iov.data(), static_cast<int>(n), static_cast<off_t>(at));
            } while (got < 0 && errno == EINTR);
        }
        if (got >= 0 && static_cast<uint64_t>(got) == end - at) {
            std::fill_n(results.begin() + static_cast<std::ptrdiff_t>(k), n, 0);
        } else {
            // One at a time, so that each piece gets its own answer.
            all |= BlockDevice::read_many(pieces.subspan(k, n), results.subspan(k, n));
        }
        k += n;
    }
    return all;
}

int FileBlockDevice::write_many(std::span<const WritePiece> pieces, std::span<int> results) {
    if (map_ || read_only_) return BlockDevice::write_many(pieces, results);
    int all = 0;
    std::vector<iovec> iov;
    for (size_t k = 0; k < pieces.size();) {
        const size_t n = neighbours(pieces, k);
        const uint64_t at = pieces[k].offset;
        const uint64_t end = pieces[k + n - 1].offset + pieces[k + n - 1].len;
        ssize_t got = -1;
        if (n > 1 && end >= at && inside(at, end - at)) {
            iov.clear();
            for (size_t j = k; j < k + n; ++j)
                iov.push_back({const_cast<void*>(pieces[j].buf), pieces[j].len});
            do {
                got = ::pwritev(fd_, iov.data(), static_cast<int>(n), static_cast<off_t>(at));
            } while (got < 0 && errno == EINTR);
        }
        if (got >= 0 && static_cast<uint64_t>(got) == end - at) {
            std::fill_n(results.begin() + static_cast<std::ptrdiff_t>(k), n, 0);
        } else {
            // A short or failed vectored write: again piece by piece, which
            // rewrites the same bytes and tells which piece fails.
            all |= BlockDevice::write_many(pieces.subspan(k, n), results.subspan(k, n));
        }
        k += n;
    }
    return all;
}

// Image files become sparse; block devices that support it zero the range
// (the kernel guarantees zeros for a punched block-device range or fails).
// Any failure, also after a partial punch, leaves the caller to write zeros
// over the whole range, so the result is the same either way.
bool FileBlockDevice::punch_hole(uint64_t offset, uint64_t len) {
    if (read_only_ || offset > size_ || len > size_ - offset) return false;
    if (len == 0) return true;
    for (;;) {
        if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                        static_cast<off_t>(len)) == 0)
            return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace velk
