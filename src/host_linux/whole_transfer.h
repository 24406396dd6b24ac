#pragma once
// pread and pwrite until every byte has moved: a short transfer goes on
// where it stopped, an interrupted one is tried again, and an error or the
// end of the file is a failure.
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk {

inline bool pread_whole(int fd, void* buf, size_t len, uint64_t offset) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        const ssize_t n = ::pread(fd, p, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Pieces of `piece_len` bytes each, written back to back from `offset`, in
// requests of up to IOV_MAX pieces; a short write goes on where it stopped.
inline bool pwritev_whole(int fd, const uint8_t* const* pieces, size_t count, size_t piece_len, uint64_t offset) {
    std::vector<iovec> iov;
    size_t k = 0, skip = 0;  // the first piece not yet whole, and its bytes written
    while (k < count) {
        iov.clear();
        for (size_t i = k; i < count && iov.size() < IOV_MAX; ++i) {
            const size_t from = i == k ? skip : 0;
            iov.push_back(iovec{const_cast<uint8_t*>(pieces[i]) + from, piece_len - from});
        }
        const ssize_t n = ::pwritev(fd, iov.data(), static_cast<int>(iov.size()), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        offset += static_cast<uint64_t>(n);
        const size_t done = skip + static_cast<size_t>(n);
        k += done / piece_len;
        skip = done % piece_len;
    }
    return true;
}

inline bool pwrite_whole(int fd, const void* buf, size_t len, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (len > 0) {
        const ssize_t n = ::pwrite(fd, p, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace velk
