#include "platform/file_mapping.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace velk {

std::unique_ptr<FileMapping> FileMapping::map(int fd, uint64_t size) {
    if (size == 0 || size > std::numeric_limits<size_t>::max()) return nullptr;
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    return std::unique_ptr<FileMapping>(new FileMapping(static_cast<uint8_t*>(p), static_cast<size_t>(size)));
}

FileMapping::~FileMapping() { ::munmap(bytes_, size_); }

void FileMapping::prefetch(uint64_t offset, size_t len) {
    if (len == 0 || offset >= size_) return;
    const size_t last = static_cast<size_t>(std::min<uint64_t>(offset + len, size_) - 1) / window_bytes;
    for (size_t w = static_cast<size_t>(offset / window_bytes); w <= last; ++w) {
        if (present_[w]) continue;
        present_[w] = true;
        uint8_t* at = bytes_ + w * window_bytes;
        const size_t n = std::min(window_bytes, size_ - w * window_bytes);
        // MADV_POPULATE_READ (Linux 5.14) waits for the pages; where it is
        // unknown, WILLNEED starts the read and the faults wait for it. Pages
        // that cannot be read are left to the copy, which reports them.
#ifdef MADV_POPULATE_READ
        if (populate_works_ && ::madvise(at, n, MADV_POPULATE_READ) == 0) continue;
        if (errno == EINVAL) populate_works_ = false;
#endif
        if (!populate_works_) ::madvise(at, n, MADV_WILLNEED);
    }
}

bool FileMapping::sync() { return ::msync(bytes_, size_, MS_SYNC) == 0; }

}  // namespace velk
