#include "host_linux/other_openers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>

namespace velk {

namespace {

namespace fs = std::filesystem;

// Entries of a /proc directory, which may vanish while it is read: an error
// ends the walk instead of throwing.
template <typename Visit>
void each_entry(const fs::path& dir, Visit visit) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) visit(*it);
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// What /proc/PID/fdinfo/N says about one descriptor.
struct FdInfo {
    unsigned long flags = 0;
    std::optional<unsigned long long> ino;  // absent on kernels that do not say
    bool locks = false;
};

FdInfo read_fdinfo(const fs::path& file) {
    FdInfo info;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        try {
            if (line.rfind("flags:", 0) == 0) info.flags = std::stoul(line.substr(6), nullptr, 8);
            else if (line.rfind("ino:", 0) == 0) info.ino = std::stoull(line.substr(4));
            else if (line.rfind("lock:", 0) == 0) info.locks = true;
        } catch (const std::exception&) {
            // A field that does not parse says nothing; the stat decides.
        }
    }
    return info;
}

// Whether descriptor `fd_link` names the target. The inode number from
// fdinfo rules most descriptors out before the stat, which would follow the
// link into whatever file system holds the file (a stalled FUSE daemon's too).
bool names_target(const fs::path& fd_link, const FdInfo& info, const struct stat& target) {
    const bool device = S_ISBLK(target.st_mode);
    if (info.ino && !device && *info.ino != target.st_ino) return false;
    if (info.ino && device) {
        std::error_code ec;
        const std::string to = fs::read_symlink(fd_link, ec).string();
        if (ec || to.rfind("/dev/", 0) != 0) return false;
    }
    struct stat st {};
    if (::stat(fd_link.c_str(), &st) != 0) return false;
    if (device) return S_ISBLK(st.st_mode) && st.st_rdev == target.st_rdev;
    return S_ISREG(st.st_mode) && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
}

std::string command_of(const fs::path& proc_dir) {
    std::ifstream in(proc_dir / "comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "?" : name;
}

// The process's use of the target, when it has it open.
std::optional<Opener> use_by(const fs::path& proc_dir, pid_t pid, const struct stat& target) {
    std::optional<Opener> found;
    each_entry(proc_dir / "fd", [&](const fs::directory_entry& e) {
        const FdInfo info = read_fdinfo(proc_dir / "fdinfo" / e.path().filename());
        if (!names_target(e.path(), info, target)) return;
        if (!found) found = Opener{pid, command_of(proc_dir), false, false};
        const unsigned long access = info.flags & O_ACCMODE;
        found->writes = found->writes || access == O_WRONLY || access == O_RDWR;
        found->locks = found->locks || info.locks;
    });
    return found;
}

}  // namespace

std::vector<Opener> other_openers(const struct stat& target, const std::string& proc_root) {
    std::vector<Opener> openers;
    const pid_t self = ::getpid();
    each_entry(proc_root, [&](const fs::directory_entry& e) {
        const std::string name = e.path().filename().string();
        if (!all_digits(name) || name.size() > 9) return;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid == self) return;
        if (std::optional<Opener> o = use_by(e.path(), pid, target)) openers.push_back(std::move(*o));
    });
    std::sort(openers.begin(), openers.end(), [](const Opener& a, const Opener& b) { return a.pid < b.pid; });
    return openers;
}

std::string describe_opener(const Opener& o, const std::string& path) {
    const std::string who = "process " + std::to_string(o.pid) + " (" + o.command + ")";
    if (o.locks) return who + " holds a lock on " + path;
    return who + " has " + path + (o.writes ? " open for writing" : " open read-only");
}

}  // namespace velk
