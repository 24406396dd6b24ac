/*
 * Keeps journal files as plain POSIX files. The store opens a descriptor and hands it to a
 * HostJournalFile, which does positioned transfers on it and closes it when destroyed. Creating
 * and removing a name also go through sync_parent, because flushing a file's data does not by
 * itself cover its directory entry.
 */
#include "platform/host_journal_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk {

namespace {

// Sole owner of the descriptor, hence not copyable: a second copy would close the same number
// again, perhaps after it had been reused for another file.
class HostJournalFile : public JournalFile {
public:
    explicit HostJournalFile(int fd) : fd_(fd) {}
    ~HostJournalFile() override { ::close(fd_); }
    HostJournalFile(const HostJournalFile&) = delete;
    HostJournalFile& operator=(const HostJournalFile&) = delete;

    bool read(uint64_t offset, void* buf, size_t len) override {
        auto* p = static_cast<uint8_t*>(buf);
        while (len > 0) {
            // pread may return fewer bytes than asked. If 4096 are wanted at offset 0 and 1000
            // arrive, the next turn asks for 3096 at offset 1000.
            const ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            // Zero is the end of the file. The bytes already copied stay in buf, so it is only
            // partly filled after a false.
            if (n <= 0) return false;
            p += n;
            offset += static_cast<uint64_t>(n);
            len -= static_cast<size_t>(n);
        }
        return true;
    }
    bool write(uint64_t offset, const void* buf, size_t len) override {
        const auto* p = static_cast<const uint8_t*>(buf);
        while (len > 0) {
            const ssize_t n = ::pwrite(fd_, p, len, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            // Earlier turns may already have reached the file, so a false can leave part of the
            // range written.
            if (n <= 0) return false;
            p += n;
            offset += static_cast<uint64_t>(n);
            len -= static_cast<size_t>(n);
        }
        return true;
    }
    bool truncate(uint64_t len) override { return ::ftruncate(fd_, static_cast<off_t>(len)) == 0; }
    bool flush() override { return ::fdatasync(fd_) == 0; }
    uint64_t size() override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

private:
    int fd_;
};

// The directory entry of a created or removed file is durable only once the
// directory itself is flushed.
bool sync_parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "a/b.jnl" gives "a", a bare "b.jnl" gives ".", and "/b.jnl" gives "/", where cutting at the
    // slash would leave an empty path.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::unique_ptr<JournalFile> HostJournalStore::create(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    // A file whose entry may not survive a crash is no use as a journal, so it is closed and
    // unlinked again.
    if (!sync_parent(path)) {
        why = std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::make_unique<HostJournalFile>(fd);
}

std::unique_ptr<JournalFile> HostJournalStore::open_existing(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // A missing file leaves why untouched, so the caller must pass it in empty to tell absence
        // from failure.
        if (errno != ENOENT) why = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<HostJournalFile>(fd);
}

bool HostJournalStore::remove(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    sync_parent(path);
    return true;
}

}  // namespace velk
