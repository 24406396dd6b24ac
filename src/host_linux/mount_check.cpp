/*
 * Finds out whether an image file or block device is mounted or held, by matching what stat says
 * about it against the mounts file and sysfs. The mounts are read once by mount_holder and the
 * list is passed down. It first looks for the path itself as a mount source; failing that, a block
 * device is looked up in sysfs with its partitions, and a regular file is searched for among the
 * backing files of loop devices. Both routes lead to device_use, which checks mounts and then
 * holders. The first use found ends the search.
 */
#include "host_linux/mount_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace velk {

namespace {

namespace fs = std::filesystem;

// Both fields are stored unescaped, so `source` can be passed to stat as it is.
struct Mount {
    std::string source;
    std::string target;
};

// The mounts file escapes blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The bound asks for three characters after the backslash; a shorter tail is copied
        // unchanged.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                // For example "\040" is read as octal 40, which is 32, a blank.
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                // Skips the three digits; the loop's own increment steps past the backslash.
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<Mount> read_mounts(const std::string& file) {
    std::vector<Mount> mounts;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string source, target;
        // The line is split before unescaping: a blank inside a path is still "\040" here and
        // cannot break the field in two.
        if (words >> source >> target) mounts.push_back({unescape(source), unescape(target)});
    }
    return mounts;
}

// A file that cannot be opened gives an empty string, which callers take as no information.
std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "MAJ:MIN" as sysfs writes a device number.
std::optional<dev_t> device_number(const fs::path& dev_file) {
    unsigned major_no = 0, minor_no = 0;
    if (std::sscanf(first_line(dev_file).c_str(), "%u:%u", &major_no, &minor_no) != 2) return std::nullopt;
    return makedev(major_no, minor_no);
}

// Where a device (its /dev name and number) is mounted; empty when it is not.
std::string mounted_on(const std::vector<Mount>& mounts, const std::string& name, std::optional<dev_t> number) {
    // The name is compared first because it needs no stat. The number then catches another node or
    // link for the same device, such as a source under /dev/mapper. Sources without a leading
    // slash, such as "proc" or "tmpfs", are not paths and are not looked up.
    for (const Mount& m : mounts) {
        if (m.source == "/dev/" + name) return m.target;
        struct stat st {};
        if (number && m.source.rfind('/', 0) == 0 && ::stat(m.source.c_str(), &st) == 0 &&
            S_ISBLK(st.st_mode) && st.st_rdev == *number)
            return m.target;
    }
    return {};
}

// The first holder of a device in sysfs (dm-0, md0, ...); empty when none.
std::string first_holder(const fs::path& device_dir) {
    // With the error code, a device directory without "holders" gives an empty walk instead of an
    // exception.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(device_dir / "holders", ec))
        return e.path().filename().string();
    return {};
}

struct DeviceUse {
    std::string device;  // /dev name of the device or partition in use
    std::string what;    // "is mounted on X" or "is held by Y"
};

// A device, given by its sysfs directory and name, or one of its partitions,
// mounted or held.
std::optional<DeviceUse> device_use(const std::vector<Mount>& mounts, const fs::path& dir, const std::string& name) {
    // The device itself comes first, so its own use is reported before that of a partition.
    std::vector<std::pair<fs::path, std::string>> parts{{dir, name}};
    std::error_code ec;
    // In sysfs a partition is a subdirectory of its disk that contains a file named "partition";
    // other subdirectories, such as "queue", lack it.
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        if (fs::exists(e.path() / "partition", ec)) parts.emplace_back(e.path(), e.path().filename().string());
    for (const auto& [part_dir, part_name] : parts) {
        const std::string target = mounted_on(mounts, part_name, device_number(part_dir / "dev"));
        if (!target.empty()) return DeviceUse{"/dev/" + part_name, "is mounted on " + target};
        const std::string holder = first_holder(part_dir);
        if (!holder.empty()) return DeviceUse{"/dev/" + part_name, "is held by " + holder};
    }
    return std::nullopt;
}

// Inode numbers are unique only within one file system, so the device has to match too.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path itself as a mount's source (a block device, or an image file that
// a file system driver mounted directly).
std::string mounted_itself(const std::vector<Mount>& mounts, const std::string& path, const struct stat& own) {
    for (const Mount& m : mounts) {
        struct stat st {};
        if (m.source.rfind('/', 0) != 0 || ::stat(m.source.c_str(), &st) != 0) continue;
        // Block devices are compared by the number they stand for, since two nodes of one device
        // have different inodes.
        const bool same = S_ISBLK(own.st_mode) ? S_ISBLK(st.st_mode) && st.st_rdev == own.st_rdev
                                               : S_ISREG(st.st_mode) && same_file(st, own);
        if (same) return path + " is mounted on " + m.target;
    }
    return {};
}

std::string block_device_holder(const std::vector<Mount>& mounts, const std::string& path, const struct stat& own,
                                const MountSources& sources) {
    // For major 8 and minor 1 this is "dev/block/8:1" under the sysfs root, a link to the device's
    // directory. Resolving it gives the kernel's name as the last component, whatever name the
    // caller used in `path`.
    const fs::path link = fs::path(sources.sysfs_root) / "dev" / "block" /
                          (std::to_string(major(own.st_rdev)) + ":" + std::to_string(minor(own.st_rdev)));
    std::error_code ec;
    const fs::path dir = fs::canonical(link, ec);
    if (ec) return {};
    const std::optional<DeviceUse> use = device_use(mounts, dir, dir.filename().string());
    if (!use) return {};
    // When the use is on the device itself the message keeps the caller's path; otherwise it names
    // the partition and says whose it is.
    if (use->device == "/dev/" + dir.filename().string()) return path + " " + use->what;
    return use->device + " (a partition of " + path + ") " + use->what;
}

std::string loop_backing_holder(const std::vector<Mount>& mounts, const std::string& path, const struct stat& own,
                                const MountSources& sources) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(sources.sysfs_root) / "block", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("loop", 0) != 0) continue;
        // A loop device with nothing attached has no backing file entry, so the line is empty and
        // the device is skipped.
        const std::string backing = first_line(e.path() / "loop" / "backing_file");
        struct stat st {};
        if (backing.empty() || ::stat(backing.c_str(), &st) != 0 || !same_file(st, own)) continue;
        // An unused loop device does not end the search, because the same image may be attached to
        // another one as well.
        if (const std::optional<DeviceUse> use = device_use(mounts, e.path(), name))
            return use->device + " (backed by " + path + ") " + use->what;
    }
    return {};
}

}  // namespace

std::string mount_holder(const std::string& path, const MountSources& sources) {
    struct stat own {};
    // Directories, character devices and paths that cannot be examined end here, so the code below
    // deals only with regular files and block devices.
    if (::stat(path.c_str(), &own) != 0 || !(S_ISREG(own.st_mode) || S_ISBLK(own.st_mode))) return {};
    const std::vector<Mount> mounts = read_mounts(sources.mounts_file);
    std::string holder = mounted_itself(mounts, path, own);
    if (!holder.empty()) return holder;
    if (S_ISBLK(own.st_mode)) return block_device_holder(mounts, path, own, sources);
    return loop_backing_holder(mounts, path, own, sources);
}

}  // namespace velk
