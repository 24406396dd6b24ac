#include "host_linux/host_journal_index.h"
#include "host_linux/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "host_linux/host_journal_store.h"
#include "host_linux/whole_transfer.h"

namespace velk {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// The state directory, opened without following a link in its last step;
// it must be a directory of the user's own (or root's) that nobody else may
// write, or entries in it could be swapped under velk. `absent` is set when
// it does not exist (then false, `why` empty).
bool open_state_directory(const std::string& dir, UniqueFd& out, bool& absent, std::string& why) {
    absent = false;
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        absent = errno == ENOENT;
        why = absent ? std::string() : "cannot open the directory " + dir + ": " + errno_text(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = "cannot look at the directory " + dir + ": " + errno_text(errno);
        return false;
    }
    const uid_t user = ::geteuid();
    if ((st.st_uid != user && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "the directory " + dir + " is not one of your own that only you may write";
        return false;
    }
    out.reset(fd.release());
    return true;
}

bool lock_directory(const UniqueFd& dir, int how, std::string& why) {
    for (;;) {
        if (::flock(dir.get(), how) == 0) return true;
        if (errno != EINTR) {
            why = "cannot lock the directory of the index: " + errno_text(errno);
            return false;
        }
    }
}

// The index's bytes, read through the directory's descriptor; none when
// there is no index. Only a regular file of the user's own, no larger than
// any index velk writes.
bool read_index_at(const UniqueFd& dir, const std::string& place, std::vector<uint8_t>& bytes, std::string& why) {
    bytes.clear();
    struct stat named {};
    if (::fstatat(dir.get(), kJournalIndexName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        why = "cannot look at the index " + place + ": " + errno_text(errno);
        return false;
    }
    std::string untrusted = untrusted_journal_file(named, ::geteuid());
    if (untrusted.empty() && static_cast<uint64_t>(named.st_size) > kJournalIndexMaxBytes)
        untrusted = "larger than any index velk writes";
    if (!untrusted.empty()) {
        why = "the index " + place + " is not a file velk may take (" + untrusted + ")";
        return false;
    }
    UniqueFd fd(::openat(dir.get(), kJournalIndexName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd.ok() || ::fstat(fd.get(), &opened) != 0) {
        why = "cannot open the index " + place + ": " + errno_text(errno);
        return false;
    }
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
        !untrusted_journal_file(opened, ::geteuid()).empty() ||
        static_cast<uint64_t>(opened.st_size) > kJournalIndexMaxBytes) {
        why = "the index " + place + " was replaced while it was opened";
        return false;
    }
    bytes.resize(static_cast<size_t>(opened.st_size));
    if (!bytes.empty() && !pread_whole(fd.get(), bytes.data(), bytes.size(), 0)) {
        why = "cannot read the index " + place + ": " + errno_text(errno ? errno : EIO);
        return false;
    }
    return true;
}

// Temporary files of writers that were stopped between create and rename
// (a kill, a power cut): under the lock no writer is under way, so every
// one is stale.
void remove_stale_temporaries(const UniqueFd& dir) {
    const int fd = ::dup(dir.get());
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    const std::string prefix = std::string(".") + kJournalIndexName + ".";
    std::vector<std::string> stale;
    while (const struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            stale.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : stale) ::unlinkat(dir.get(), name.c_str(), 0);
}

// A new file beside the index, durable, then renamed over it, and the
// directory synced: the index reads whole, old or new, after any cut.
bool write_index_at(const UniqueFd& dir, const std::string& place, const std::vector<uint8_t>& bytes,
                    std::string& why) {
    std::random_device rd;
    char temp[64];
    std::snprintf(temp, sizeof temp, ".%s.%08x%08x.tmp", kJournalIndexName, rd(), rd());
    UniqueFd fd(::openat(dir.get(), temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
        why = "cannot write the index " + place + ": " + errno_text(errno);
        return false;
    }
    errno = 0;
    const bool durable = ::fchmod(fd.get(), 0600) == 0 &&
                         (bytes.empty() || pwrite_whole(fd.get(), bytes.data(), bytes.size(), 0)) &&
                         ::fsync(fd.get()) == 0 && ::renameat(dir.get(), temp, dir.get(), kJournalIndexName) == 0;
    if (!durable) {
        why = "cannot write the index " + place + ": " + errno_text(errno ? errno : EIO);
        ::unlinkat(dir.get(), temp, 0);
        return false;
    }
    if (::fsync(dir.get()) != 0) {
        why = "cannot make the index " + place + " durable: " + errno_text(errno);
        return false;
    }
    return true;
}

}  // namespace

bool HostJournalIndexFile::read(std::vector<uint8_t>& bytes, std::string& why) {
    why.clear();
    bytes.clear();
    UniqueFd dir;
    bool absent = false;
    if (!open_state_directory(state_dir_, dir, absent, why)) return absent;
    return lock_directory(dir, LOCK_SH, why) && read_index_at(dir, place(), bytes, why);
}

bool HostJournalIndexFile::update(const std::function<void(std::vector<uint8_t>&)>& change, std::string& why) {
    why.clear();
    // No place for an index where the directory it would be made in is
    // missing: nothing to say, nothing made up.
    struct stat st {};
    if (::stat(state_dir_.c_str(), &st) != 0 && errno == ENOENT && ::stat(state_base_.c_str(), &st) != 0 &&
        errno == ENOENT)
        return false;
    if (!make_private_directories(state_dir_, state_base_, why)) {
        why = "cannot make the directory " + state_dir_ + " for the index: " + why;
        return false;
    }
    UniqueFd dir;
    bool absent = false;
    if (!open_state_directory(state_dir_, dir, absent, why)) {
        if (absent) why = "the directory " + state_dir_ + " of the index is gone";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!lock_directory(dir, LOCK_EX, why) || !read_index_at(dir, place(), bytes, why)) return false;
    remove_stale_temporaries(dir);
    change(bytes);
    if (!bytes.empty()) return write_index_at(dir, place(), bytes, why);
    // Nothing left to index: the file goes, durably.
    if (::unlinkat(dir.get(), kJournalIndexName, 0) != 0 && errno != ENOENT) {
        why = "cannot remove the index " + place() + ": " + errno_text(errno);
        return false;
    }
    if (::fsync(dir.get()) != 0) {
        why = "cannot make the index " + place() + " durable: " + errno_text(errno);
        return false;
    }
    return true;
}

}  // namespace velk
