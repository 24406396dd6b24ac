/*
 * Builds a device's identity from small host files, turns it into one line of text and back, and
 * compares two identities. Bytes go from bounded_read through attribute_text, or udev_serial for a
 * udev record, before they reach a DeviceIdentity, so its strings are printable or empty. A
 * missing, unreadable or malformed source ends as an empty string, which same_device takes as
 * unknown, not as different. Nothing is kept between calls.
 */
#include "host_linux/device_identity.h"
#include "host_linux/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace velk {

namespace {

// A udev record is longer than one attribute.
constexpr size_t kMostRecordBytes = 64 * 1024;

// The bytes of the regular file at `path`, at most `most` + 1 of them (so
// that a longer one shows); empty when it is not there, is a symbolic link
// or anything but a regular file, or cannot be read.
std::vector<uint8_t> bounded_read(const std::string& path, size_t most) {
    // O_NONBLOCK keeps the open from hanging on a FIFO; the type is then checked on the open
    // descriptor, so a swap of the name cannot get past it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // The extra byte lets the parsers refuse an overlong file instead of using a cut one: 5000
    // bytes of attribute arrive as 4097, and attribute_text returns empty.
    std::vector<uint8_t> out(most + 1);
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

std::string attribute(const std::string& path) {
    const std::vector<uint8_t> bytes = bounded_read(path, kMostAttributeBytes);
    return attribute_text(bytes.data(), bytes.size());
}

// Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned. An empty string
// passes.
bool printable(std::string_view s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string numbers(dev_t rdev) { return std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)); }

// The serial the host gives: the kernel's attribute of the device (for a
// partition, its disk's), which is there whether udev runs or not, else
// udev's.
std::string serial_of(dev_t rdev, const std::string& sys, const std::string& udev) {
    const std::string node = sys + "/dev/block/" + numbers(rdev);
    struct stat st {};
    // The numbered node is a link into the device tree, so ".." after it leads to the parent of
    // the partition's real directory, its disk.
    const std::string disk = ::stat((node + "/partition").c_str(), &st) == 0 ? node + "/.." : node;
    // The first name with text wins. Changing the order could give the same device another serial
    // than the one recorded, and same_device would refuse it.
    for (const char* name : {"/device/serial", "/device/wwid", "/serial", "/wwid"})
        if (std::string s = attribute(disk + name); !s.empty()) return s;
    const std::vector<uint8_t> record = bounded_read(udev + "/b" + numbers(rdev), kMostRecordBytes);
    return udev_serial(record.data(), record.size());
}

}  // namespace

std::string attribute_text(const uint8_t* bytes, size_t len) {
    if (!bytes || len > kMostAttributeBytes) return {};
    std::string_view s(reinterpret_cast<const char*>(bytes), len);
    // The length 2 is needed: without it the view would end before the NUL.
    s = s.substr(0, s.find_first_of(std::string_view("\n\0", 2)));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return printable(s) ? std::string(s) : std::string();
}

std::string udev_serial(const uint8_t* bytes, size_t len) {
    if (!bytes || len > kMostRecordBytes) return {};
    const std::string_view all(reinterpret_cast<const char*>(bytes), len);
    std::string shorter;
    for (size_t at = 0; at < all.size();) {
        // A last line without a newline ends at the end of the record.
        const size_t end = std::min(all.find('\n', at), all.size());
        const std::string_view line = all.substr(at, end - at);
        at = end + 1;
        for (std::string_view key : {std::string_view("E:ID_SERIAL="), std::string_view("E:ID_SERIAL_SHORT=")}) {
            if (line.substr(0, key.size()) != key) continue;
            const std::string_view value = line.substr(key.size());
            const std::string text = attribute_text(reinterpret_cast<const uint8_t*>(value.data()), value.size());
            if (text.empty()) continue;
            // 12 is the length of "E:ID_SERIAL=". The full serial returns at once, even after a
            // short one was seen; the short one waits for the end of the record.
            if (key.size() == 12) return text;  // ID_SERIAL itself
            if (shorter.empty()) shorter = text;
        }
    }
    return shorter;
}

DeviceIdentity device_identity(dev_t rdev, const std::string& sys, const std::string& udev) {
    DeviceIdentity id;
    id.serial = serial_of(rdev, sys, udev);
    id.backing_file = attribute(sys + "/dev/block/" + numbers(rdev) + "/loop/backing_file");
    struct stat st {};
    // If the file cannot be reached by its name, both numbers stay 0 and the name alone identifies
    // it.
    if (!id.backing_file.empty() && id.backing_file[0] == '/' && ::stat(id.backing_file.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
        id.backing_device = st.st_dev;
        id.backing_inode = st.st_ino;
    }
    return id;
}

namespace {
// Below 0x20, so printable refuses it inside a field.
constexpr char kApart = '\x1f';
}

std::string DeviceIdentity::encode() const {
    // decode refuses this empty text, which splits into one field, not four.
    if (serial.empty() && backing_file.empty()) return {};
    return serial + kApart + backing_file + kApart + std::to_string(backing_device) + kApart +
           std::to_string(backing_inode);
}

bool DeviceIdentity::decode(const std::string& kept, DeviceIdentity& out) {
    std::vector<std::string> fields(1);
    for (char c : kept) {
        if (c == kApart) fields.emplace_back();
        else fields.back() += c;
    }
    if (fields.size() != 4 || !printable(fields[0]) || !printable(fields[1])) return false;
    DeviceIdentity id{fields[0], fields[1]};
    for (auto [text, number] : {std::pair{&fields[2], &id.backing_device}, std::pair{&fields[3], &id.backing_inode}}) {
        if (text->empty() || text->size() > 20) return false;
        uint64_t n = 0;
        for (char c : *text) {
            // Checked before multiplying, so n * 10 + 9 still fits in 64 bits.
            if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return false;
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        *number = n;
    }
    // Assigned only once every field has passed; on failure the caller's value is untouched.
    out = id;
    return true;
}

bool same_device(const DeviceIdentity& then, const DeviceIdentity& now) {
    if (!then.serial.empty() && !now.serial.empty() && then.serial != now.serial) return false;
    if (then.backing_file.empty() != now.backing_file.empty()) return false;
    if (then.backing_file.empty()) return true;
    // With both inodes known the name is ignored: a renamed file still matches, and another file
    // under the old name does not.
    if (then.backing_inode != 0 && now.backing_inode != 0)
        return then.backing_device == now.backing_device && then.backing_inode == now.backing_inode;
    return then.backing_file == now.backing_file;
}

std::string DeviceIdentity::text() const {
    std::string out;
    if (!serial.empty()) out = "serial " + serial;
    if (!backing_file.empty()) {
        if (!out.empty()) out += ", ";
        out += "backed by " + backing_file;
        if (backing_inode != 0)
            out += " (device " + std::to_string(major(backing_device)) + ":" + std::to_string(minor(backing_device)) +
                   ", inode " + std::to_string(backing_inode) + ")";
    }
    return out;
}

}  // namespace velk
