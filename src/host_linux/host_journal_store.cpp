#include "host_linux/host_journal_store.h"
#include "host_linux/unique_fd.h"

#include "host_linux/whole_transfer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace velk {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string without_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// A new or vanished name is durable only once its directory is synced.
bool sync_directory(const std::string& dir, std::string& why) {
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.ok() || ::fsync(d.get()) != 0) {
        why = errno_text(errno);
        return false;
    }
    return true;
}

}  // namespace

// mkdir -p with mode 0700 for every level it makes, but only below `base`,
// which must exist: the journal names the user's devices, which is nobody
// else's business, and a home directory that is not there is not made up.
bool make_private_directories(const std::string& dir, const std::string& base, std::string& why) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        why = errno_text(ENOTDIR);
        return false;
    }
    const std::string parent = parent_of(dir);
    if (dir == base || parent == dir) {
        why = errno_text(ENOENT);
        return false;
    }
    if (!make_private_directories(parent, base, why)) return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = errno_text(errno);
        return false;
    }
    return sync_directory(parent, why);
}

namespace {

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

// A name beside `path` that nothing else uses: hidden, so that a temporary
// file left by a power cut (its run never wrote to the drive) is not taken
// for a journal.
std::string temporary_name(const std::string& path) {
    std::random_device rd;
    char tag[17];
    std::snprintf(tag, sizeof tag, "%08x%08x", rd(), rd());
    return parent_of(path) + "/." + name_of(path) + "." + tag + ".tmp";
}

// Gives the durable file at `temp` the name `path` unless something has
// that name. Where the file system cannot refuse to replace a name in one
// step, a hard link does it; where it has no hard links either, the name is
// looked at first.
bool place_without_replacing(const std::string& temp, const std::string& path, std::string& why) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        why = errno_text(errno);
        return false;
    }
    if (::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        why = errno_text(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
        why = errno_text(EEXIST);
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        why = errno_text(errno);
        return false;
    }
    return true;
}

// A run holds an exclusive lock on its journal while it has it open, so
// that a start that reaches the journal by another way than the drive's
// lock (the index, for a copy of a volume still being worked on) can tell
// it is in use. A file system without locks goes without; a journal at the
// image's own place (which is then no journal) shares the drive's lock.
void lock_journal(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {
    }
}

}  // namespace

std::string untrusted_journal_file(const struct stat& st, uid_t user) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // Root's files are trusted by everyone; root trusts only its own.
    if (st.st_uid != user && st.st_uid != 0)
        return "owned by user " + std::to_string(st.st_uid) + ", not by " +
               (user == 0 ? std::string("root") : "user " + std::to_string(user));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by its group or by others";
    if (st.st_nlink != 1) return "a file with " + std::to_string(st.st_nlink) + " names (hard links)";
    return {};
}

std::unique_ptr<JournalFile> HostJournalStore::create(const std::string& path, const std::vector<uint8_t>& first_bytes,
                                                      std::string& why) {
    why.clear();
    const std::string dir = parent_of(path);
    if (!state_dir_.empty() && without_trailing_slashes(dir) == without_trailing_slashes(state_dir_) &&
        !make_private_directories(without_trailing_slashes(dir), without_trailing_slashes(state_base_), why))
        return nullptr;
    const std::string temp = temporary_name(path);
    UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
        why = errno_text(errno);
        return nullptr;
    }
    lock_journal(fd.get());
    // A umask may take bits from O_CREAT's mode; the owner needs both.
    const bool durable = ::fchmod(fd.get(), 0600) == 0 &&
                         (first_bytes.empty() || pwrite_whole(fd.get(), first_bytes.data(), first_bytes.size(), 0)) &&
                         ::fdatasync(fd.get()) == 0;
    if (!durable) why = errno_text(errno ? errno : EIO);
    if (!durable || !place_without_replacing(temp, path, why)) {
        ::unlink(temp.c_str());
        return nullptr;
    }
    if (!sync_directory(dir, why)) return nullptr;
    return std::make_unique<HostJournalFile>(fd.release());
}

std::string HostJournalStore::untrusted(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : errno_text(errno);
    return untrusted_journal_file(st, ::geteuid());
}

std::unique_ptr<JournalFile> HostJournalStore::open_existing(const std::string& path, std::string& why) {
    why.clear();
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno != ENOENT) why = errno_text(errno);
        return nullptr;
    }
    // Looked at before it is opened, so that a FIFO or a device is never
    // opened at all; O_NONBLOCK and O_NOFOLLOW cover one swapped in between.
    why = untrusted_journal_file(named, ::geteuid());
    if (!why.empty()) return nullptr;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) {
        why = errno == ELOOP ? std::string("a symbolic link") : errno_text(errno);
        return nullptr;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        why = errno_text(errno);
        return nullptr;
    }
    why = untrusted_journal_file(opened, ::geteuid());
    if (why.empty() && (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino))
        why = "replaced while it was opened";
    if (!why.empty()) return nullptr;
    lock_journal(fd.get());
    return std::make_unique<HostJournalFile>(fd.release());
}

bool HostJournalStore::in_use(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) return false;
    int rc = 0;
    while ((rc = ::flock(fd.get(), LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return rc != 0 && errno == EWOULDBLOCK;
}

bool HostJournalStore::remove(const std::string& path) {
    struct stat st {};
    // A name that was not there changed nothing that needs syncing.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!untrusted_journal_file(st, ::geteuid()).empty()) return false;
    if (::unlink(path.c_str()) != 0) return errno == ENOENT;
    std::string why;
    return sync_directory(parent_of(path), why);
}

}  // namespace velk
