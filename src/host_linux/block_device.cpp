#include "host_linux/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_linux/direct_reader.h"
#include "host_linux/whole_transfer.h"

namespace velk {

bool MemoryBlockDevice::read(uint64_t offset, void* buf, size_t len) {
    if (offset > bytes_.size() || len > bytes_.size() - offset) return false;
    std::memcpy(buf, bytes_.data() + offset, len);
    return true;
}

bool BlockDevice::write_pieces(uint64_t offset, const uint8_t* const* pieces, size_t count, size_t piece_len) {
    for (size_t k = 0; k < count; ++k)
        if (!write(offset + k * piece_len, pieces[k], piece_len)) return false;
    return true;
}

bool MemoryBlockDevice::write(uint64_t offset, const void* buf, size_t len) {
    if (offset > bytes_.size() || len > bytes_.size() - offset) return false;
    std::memcpy(bytes_.data() + offset, buf, len);
    return true;
}

namespace {

// The whole file, for the open-file-description locks.
struct flock whole_file(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return l;
}

// For writing: the run's flock (false when another run holds it), then a
// write lock over the whole file, which conflicts with any lock an emulator
// holds on part of it (noted in `others`, for the caller to refuse with the
// holder's name). A file system without fcntl locks is used with the flock
// alone. For reading: a shared flock where no run holds it, and whether
// others hold locks.
bool take_locks(int fd, bool read_only, const std::string& path, FileBlockDevice::OthersLocks& others,
                FileBlockDevice::OpenResult& result, Status& status) {
    using R = FileBlockDevice::OpenResult;
    if (read_only) {
        others.run = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct flock probe = whole_file(F_RDLCK);
        others.write = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        result = e == EWOULDBLOCK ? R::in_use : R::cannot_open;
        status = Status::failed(e == EWOULDBLOCK ? path + " is in use by another program"
                                                 : "cannot lock " + path + ": " + std::strerror(e),
                                e);
        return false;
    }
    struct flock lock = whole_file(F_WRLCK);
    others.write = ::fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES);
    return true;
}

}  // namespace

std::unique_ptr<FileBlockDevice> FileBlockDevice::open(const std::string& path, bool read_only, OpenResult& result,
                                                       Status& status) {
    // O_EXCL without O_CREAT means "claim exclusively" for block devices only.
    struct stat named {};
    const bool claim = !read_only && ::stat(path.c_str(), &named) == 0 && S_ISBLK(named.st_mode);
    int fd = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | (claim ? O_EXCL : 0) | O_CLOEXEC);
    if (fd < 0 && claim && errno == EBUSY) {
        result = OpenResult::held;
        status = Status::failed(path + " is mounted or claimed by another program or driver (the kernel refused "
                                       "exclusive access: " + std::strerror(EBUSY) + ")",
                                EBUSY);
        return nullptr;
    }
    if (fd < 0) {
        const int e = errno;
        result = OpenResult::cannot_open;
        status = Status::failed("cannot open " + path + ": " + std::strerror(e), e);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        result = OpenResult::cannot_open;
        status = Status::failed(path + " is neither an image file nor a block device");
        return nullptr;
    }
    FileBlockDevice::OthersLocks others;
    if (!take_locks(fd, read_only, path, others, result, status)) {
        ::close(fd);
        return nullptr;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        uint64_t dev_size = 0;
        if (::ioctl(fd, BLKGETSIZE64, &dev_size) != 0) {
            const int e = errno;
            ::close(fd);
            result = OpenResult::cannot_open;
            status = Status::failed("cannot size " + path + ": " + std::strerror(e), e);
            return nullptr;
        }
        size = dev_size;
    }
    result = OpenResult::ok;
    std::unique_ptr<FileBlockDevice> dev(new FileBlockDevice(fd, size, read_only, st, path));
    dev->others_ = others;
    return dev;
}

FileBlockDevice::FileBlockDevice(int fd, uint64_t size, bool read_only, const struct stat& identity,
                                 std::string path)
    : fd_(fd),
      size_(size),
      read_only_(read_only),
      block_device_(S_ISBLK(identity.st_mode)),
      identity_(identity),
      path_(std::move(path)) {}

// The direct descriptor goes first; closing this one also drops the lock.
FileBlockDevice::~FileBlockDevice() {
    direct_.reset();
    ::close(fd_);
}

bool FileBlockDevice::read(uint64_t offset, void* buf, size_t len) {
    if (!inside(offset, len)) return false;
    return pread_whole(fd_, buf, len, offset);
}

bool FileBlockDevice::write(uint64_t offset, const void* buf, size_t len) {
    if (read_only_ || !inside(offset, len)) return false;
    return pwrite_whole(fd_, buf, len, offset);
}

bool FileBlockDevice::write_pieces(uint64_t offset, const uint8_t* const* pieces, size_t count, size_t piece_len) {
    if (read_only_ || !inside(offset, count * piece_len)) return false;
    return pwritev_whole(fd_, pieces, count, piece_len, offset);
}

bool FileBlockDevice::flush() { return read_only_ || ::fdatasync(fd_) == 0; }

bool FileBlockDevice::reads_direct() {
    if (!direct_tried_) {
        direct_tried_ = true;
        direct_ = DirectReader::open(fd_, path_, block_device_);
    }
    return direct_ != nullptr;
}

// Direct I/O where the host allows it: the read comes from the medium, also
// for the pages at both ends that the range shares with its neighbours, and
// a long range is a few large requests.
bool FileBlockDevice::read_uncached(uint64_t offset, void* buf, size_t len) {
    if (!inside(offset, len)) return false;
    if (reads_direct()) return direct_->read(fd_, offset, buf, len);
    return read_uncached_through_cache(offset, buf, len);
}

// Where direct I/O is refused: the range is written back first (only clean
// pages can be dropped), then dropped from the page cache, so the read that
// follows goes to the medium. The pages to drop are those the range touches,
// also the partial ones at its ends (the cache drops only whole pages inside
// the range it is given). The file systems that refuse direct I/O mostly keep
// files in memory, where the cache is the medium.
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
