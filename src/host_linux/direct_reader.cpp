#include "host_linux/direct_reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velk {

namespace {

constexpr size_t piece_bytes = size_t{1} << 20;

bool same_file(int a, int b) {
    struct stat sa {}, sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    if (S_ISBLK(sa.st_mode)) return S_ISBLK(sb.st_mode) && sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void DirectReader::FreeAligned::operator()(uint8_t* p) const { std::free(p); }

std::unique_ptr<DirectReader> DirectReader::open(int fd, const std::string& path, bool block_device) {
    // Through /proc the very file already open is reached even if its name
    // has since been taken by another; the name is the fallback.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int dfd = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (dfd < 0) dfd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (dfd < 0) return nullptr;
    if (!same_file(fd, dfd)) {
        ::close(dfd);
        return nullptr;
    }
    // A page is a multiple of every block size direct I/O asks for on the
    // file systems and disks at hand; a device with larger blocks says so.
    size_t align = 4096;
    int logical = 0;
    if (block_device && ::ioctl(dfd, BLKSSZGET, &logical) == 0 && logical > 0)
        align = std::max(align, static_cast<size_t>(logical));
    void* p = nullptr;
    if (::posix_memalign(&p, align, piece_bytes + 2 * align) != 0) {
        ::close(dfd);
        return nullptr;
    }
    std::unique_ptr<DirectReader> reader(
        new DirectReader(dfd, align, std::unique_ptr<uint8_t, FreeAligned>(static_cast<uint8_t*>(p))));
    // Some file systems accept O_DIRECT at open and refuse the reads.
    size_t got = 0;
    if (!reader->read_span(0, align, got)) return nullptr;
    return reader;
}

DirectReader::~DirectReader() { ::close(fd_); }

// One aligned read into the bounce buffer. A short count is the end of the
// file or device; `got` says how far the bytes go.
bool DirectReader::read_span(uint64_t lo, size_t len, size_t& got) {
    got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd_, bounce_.get() + got, len - got, static_cast<off_t>(lo + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (got % align_ != 0) break;  // a partial block: the end of the file
    }
    return true;
}

bool DirectReader::read(int cached_fd, uint64_t offset, void* buf, size_t len) {
    auto* out = static_cast<uint8_t*>(buf);
    const uint64_t end = offset + len;
    // The kernel writes dirty pages back before a direct read on the common
    // file systems; asking for it here makes that true on every one.
    if (len > 0 &&
        ::sync_file_range(cached_fd, static_cast<off_t>(offset), static_cast<off_t>(len),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
        ::fdatasync(cached_fd) != 0)
        return false;
    uint64_t at = offset;
    while (at < end) {
        const uint64_t lo = at / align_ * align_;
        const uint64_t want_end = std::min<uint64_t>(end, lo + piece_bytes);
        const uint64_t hi = (want_end + align_ - 1) / align_ * align_;
        size_t got = 0;
        if (!read_span(lo, static_cast<size_t>(hi - lo), got)) return false;
        if (lo + got < want_end) return false;  // the medium ends before the bytes asked for
        std::memcpy(out, bounce_.get() + (at - lo), static_cast<size_t>(want_end - at));
        out += want_end - at;
        at = want_end;
    }
    return true;
}

}  // namespace velk
