#include "platform/file_mapping.h"

#include <sys/mman.h>

#include <limits>

namespace velk {

std::unique_ptr<FileMapping> FileMapping::map(int fd, uint64_t size) {
    if (size == 0 || size > std::numeric_limits<size_t>::max()) return nullptr;
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    return std::unique_ptr<FileMapping>(new FileMapping(static_cast<uint8_t*>(p), static_cast<size_t>(size)));
}

FileMapping::~FileMapping() { ::munmap(bytes_, size_); }

void FileMapping::prefetch() { ::madvise(bytes_, size_, MADV_WILLNEED); }

bool FileMapping::sync() { return ::msync(bytes_, size_, MS_SYNC) == 0; }

}  // namespace velk
