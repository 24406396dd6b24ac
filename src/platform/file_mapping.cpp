#include "platform/file_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace velk {

std::unique_ptr<FileMapping> FileMapping::map(int fd, uint64_t offset, uint64_t len) {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t from = offset / page * page;  // mappings start on a page
    if (len == 0 || offset + len < offset) return nullptr;
    const uint64_t span = offset + len - from;
    if (span > std::numeric_limits<size_t>::max()) return nullptr;
    void* p = ::mmap(nullptr, static_cast<size_t>(span), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                     static_cast<off_t>(from));
    if (p == MAP_FAILED) return nullptr;
    auto* mapped = static_cast<uint8_t*>(p);
    return std::unique_ptr<FileMapping>(
        new FileMapping(mapped, static_cast<size_t>(span), mapped + (offset - from), offset, len));
}

FileMapping::~FileMapping() { ::munmap(mapped_, mapped_len_); }

void FileMapping::prefetch() {
    // MADV_POPULATE_READ (Linux 5.14) reads the pages in and waits; where it
    // is unknown, WILLNEED at least starts the reading. Pages that cannot be
    // read are left to the copies, which report them.
#ifdef MADV_POPULATE_READ
    if (::madvise(mapped_, mapped_len_, MADV_POPULATE_READ) == 0 || errno != EINVAL) return;
#endif
    ::madvise(mapped_, mapped_len_, MADV_WILLNEED);
}

bool FileMapping::sync() { return ::msync(mapped_, mapped_len_, MS_SYNC) == 0; }

}  // namespace velk
