/*
 * Turns a volume's path into the path of its journal file, without creating anything itself. For a
 * drive mapping the way in is volume_journal_path, which stats the path, opens it, locates the
 * volume inside and then splits on the kind of path. A regular file gets a journal beside its
 * resolved path, while a block device gets one in the state directory, under a stem taken from its
 * by-id link or built from its numbers and size. Both branches end in journal_file_name, so the
 * volume's offset enters the name the same way. An empty path means failure, with the reason in
 * `why`.
 */
#include "host_linux/journal_location.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "host_linux/block_device.h"
#include "host_linux/volume_locator.h"

namespace velk {

namespace {

// Only the first character is looked at, so the directory need not exist. An empty or relative
// value counts as unset.
bool absolute_dir(const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '/'; }

// Stops at one character so that the root survives: "/home/u//" becomes "/home/u", and "//"
// becomes "/".
std::string without_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// realpath(3); empty with errno set when the path cannot be resolved.
std::string real_path(const std::string& path) {
    // With a null second argument realpath allocates the result with malloc, so it has to be
    // released with free, not delete.
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

std::string journal_state_directory(Environment& env, std::string& why, std::string* base_out) {
    why.clear();
    if (std::optional<std::string> xdg = env.get("XDG_STATE_HOME"); absolute_dir(xdg)) {
        if (base_out) *base_out = without_trailing_slashes(*xdg);
        return without_trailing_slashes(*xdg) + "/velk";
    }
    if (std::optional<std::string> home = env.get("HOME"); absolute_dir(home)) {
        const std::string base = without_trailing_slashes(*home);
        if (base_out) *base_out = base;
        // A base of "/" is dropped here, since appending to it would give "//.local/state/velk".
        return (base == "/" ? std::string() : base) + "/.local/state/velk";
    }
    why = "neither XDG_STATE_HOME nor HOME names a directory for the journal";
    return {};
}

// With the stem "disk.img", base 0 gives "disk.img.velk-journal" and base 1048576 gives
// "disk.img.1048576.velk-journal".
std::string journal_file_name(const std::string& stem, uint64_t volume_base) {
    if (volume_base == 0) return stem + ".velk-journal";
    return stem + "." + std::to_string(volume_base) + ".velk-journal";
}

std::string image_journal_path(const std::string& image, uint64_t volume_base, std::string& why) {
    why.clear();
    const std::string resolved = real_path(image);
    if (resolved.empty()) {
        why = std::string("cannot resolve ") + image + ": " + std::strerror(errno);
        return {};
    }
    const size_t slash = resolved.find_last_of('/');
    // A resolved path is absolute, so a slash is always found. For "/disk.img" it is at 0 and
    // `dir` is empty; the "/" added below then leads the name.
    const std::string dir = resolved.substr(0, slash);
    return (dir.empty() ? std::string() : dir) + "/" +
           journal_file_name(resolved.substr(slash + 1), volume_base);
}

std::string stable_device_name(const std::string& by_id_dir, const std::string& device) {
    const std::string target = real_path(device);
    struct stat dev_st {};
    const bool is_block = ::stat(device.c_str(), &dev_st) == 0 && S_ISBLK(dev_st.st_mode);
    // The error_code overloads keep a missing directory from throwing: the loop does not run, and
    // the empty result makes device_journal_stem fall back to the numbers.
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(by_id_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string link = it->path().string();
        struct stat st {};
        if (::stat(link.c_str(), &st) != 0) continue;  // a dangling link
        // The same node by path, or another node of the same device.
        const bool same = (!target.empty() && real_path(link) == target) ||
                          (is_block && S_ISBLK(st.st_mode) && st.st_rdev == dev_st.st_rdev);
        if (same) names.push_back(it->path().filename().string());
    }
    if (names.empty()) return {};
    // Directory order is unspecified; taking the smallest name picks the same link on each run
    // while the links stay the same, so the journal is found again.
    return *std::min_element(names.begin(), names.end());
}

// Without a stable name, major 8, minor 1 and 1073741824 bytes give "dev-8:1-1073741824".
std::string device_journal_stem(const std::string& stable_name, uint32_t major, uint32_t minor,
                                uint64_t size_bytes) {
    if (!stable_name.empty()) return stable_name;
    return "dev-" + std::to_string(major) + ":" + std::to_string(minor) + "-" +
           std::to_string(size_bytes);
}

std::string volume_journal_path(const std::string& path, bool has_offset, uint64_t offset,
                                Environment& env, std::string& why, bool* no_state_directory) {
    why.clear();
    if (no_state_directory) *no_state_directory = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return {};
    }
    const bool device = S_ISBLK(st.st_mode);
    if (!device && !S_ISREG(st.st_mode)) {
        why = path + " is neither an image file nor a block device";
        return {};
    }
    FileBlockDevice::OpenResult result;
    Status opened;
    std::unique_ptr<FileBlockDevice> dev = FileBlockDevice::open(path, true, result, opened);
    if (!dev) {
        why = opened.text();
        return {};
    }
    VolumeExtent extent;
    if (const Status located = locate_volume(*dev, has_offset, offset, extent); !located) {
        why = path + ": " + located.text();
        return {};
    }
    if (!device) return image_journal_path(path, extent.base, why);
    const std::string dir = journal_state_directory(env, why);
    if (dir.empty()) {
        // The flag sets this failure apart from the others, which leave it false; `why` was
        // already filled by journal_state_directory.
        if (no_state_directory) *no_state_directory = true;
        return {};
    }
    // The numbers come from st_rdev, the device the node stands for; st_dev would be the file
    // system that holds the node.
    const std::string stem = device_journal_stem(stable_device_name("/dev/disk/by-id", path),
                                                 major(st.st_rdev), minor(st.st_rdev),
                                                 dev->size_bytes());
    return dir + "/" + journal_file_name(stem, extent.base);
}

}  // namespace velk
