#include "host_linux/host_journal_store.h"

#include "host_linux/whole_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string without_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// A descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// A new or vanished name is durable only once its directory is synced.
bool sync_directory(const std::string& dir, std::string& why) {
    Descriptor d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.ok() || ::fsync(d.get()) != 0) {
        why = errno_text(errno);
        return false;
    }
    return true;
}

// mkdir -p with mode 0700 for every level it makes: the journal names the
// user's devices, which is nobody else's business.
bool make_private_directories(const std::string& dir, std::string& why) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        why = errno_text(ENOTDIR);
        return false;
    }
    const std::string parent = parent_of(dir);
    if (parent != dir && !make_private_directories(parent, why)) return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = errno_text(errno);
        return false;
    }
    return sync_directory(parent, why);
}

class HostJournalFile : public JournalFile {
public:
    explicit HostJournalFile(int fd) : fd_(fd) {}
    ~HostJournalFile() override { ::close(fd_); }
    HostJournalFile(const HostJournalFile&) = delete;
    HostJournalFile& operator=(const HostJournalFile&) = delete;

    bool read(uint64_t offset, void* buf, size_t len) override { return pread_whole(fd_, buf, len, offset); }
    bool write(uint64_t offset, const void* buf, size_t len) override {
        return pwrite_whole(fd_, buf, len, offset);
    }
    bool write_pieces(uint64_t offset, const uint8_t* const* pieces, size_t count, size_t piece_len) override {
        return pwritev_whole(fd_, pieces, count, piece_len, offset);
    }

    bool truncate(uint64_t len) override {
        for (;;) {
            if (::ftruncate(fd_, static_cast<off_t>(len)) == 0) return true;
            if (errno != EINTR) return false;
        }
    }

    bool flush() override { return ::fdatasync(fd_) == 0; }

    uint64_t size() override {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<JournalFile> HostJournalStore::create(const std::string& path, std::string& why) {
    why.clear();
    const std::string dir = parent_of(path);
    if (!state_dir_.empty() && without_trailing_slashes(dir) == without_trailing_slashes(state_dir_) &&
        !make_private_directories(without_trailing_slashes(dir), why))
        return nullptr;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = errno_text(errno);
        return nullptr;
    }
    auto file = std::make_unique<HostJournalFile>(fd);
    // O_CREAT's mode does not reach a file that was already there.
    if (::fchmod(fd, 0600) != 0 || !sync_directory(dir, why)) {
        if (why.empty()) why = errno_text(errno);
        return nullptr;
    }
    return file;
}

std::unique_ptr<JournalFile> HostJournalStore::open_existing(const std::string& path,
                                                             std::string& why) {
    why.clear();
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) why = errno_text(errno);
        return nullptr;
    }
    auto file = std::make_unique<HostJournalFile>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return nullptr;
    }
    return file;
}

bool HostJournalStore::remove(const std::string& path) {
    // A name that was not there changed nothing that needs syncing.
    if (::unlink(path.c_str()) != 0) return errno == ENOENT;
    std::string why;
    return sync_directory(parent_of(path), why);
}

}  // namespace velk
