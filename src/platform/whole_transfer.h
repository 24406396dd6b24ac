#pragma once
// pread and pwrite until every byte has moved: a short transfer goes on
// where it stopped, an interrupted one is tried again, and an error or the
// end of the file is a failure.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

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
