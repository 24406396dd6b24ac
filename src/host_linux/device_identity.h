#pragma once
// What tells a block device apart from another that takes its numbers (the
// next loop device attached to /dev/loop0, a disk enumerated in another
// order): the serial number the host gives for the device, or for a
// partition its disk's, and for a loop device the file behind it (as the
// kernel names it, with that file's device and inode). A journal records
// it, and a finish refuses a device that names itself otherwise.
//
// sysfs and udev's database are read as outside bytes: each attribute is a
// regular file opened without following a final symbolic link, read up to
// a bound, and kept only as printable text.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk {

struct DeviceIdentity {
    std::string serial;        // empty: the host gives none
    std::string backing_file;  // a loop device's file; empty: not a loop device in use
    uint64_t backing_device = 0, backing_inode = 0;  // 0: the file cannot be looked at
    // For the user; empty when nothing is known.
    std::string text() const;
    // As the journal keeps it: the fields apart by a character no field
    // holds; empty when nothing is known. decode is its inverse; false when
    // `kept` is no such text.
    std::string encode() const;
    static bool decode(const std::string& kept, DeviceIdentity& out);
};

// Whether the device that was `then` may be the one that is `now`: each
// serial both know is the same, and a loop device's backing file is the
// same file (its device and inode where both know them, else its name);
// a loop device is never a device that is not one.
bool same_device(const DeviceIdentity& then, const DeviceIdentity& now);

// The most bytes of an attribute looked at.
inline constexpr size_t kMostAttributeBytes = 4096;

// The device numbered `rdev`, from `sys` (normally /sys) and `udev` (the
// directory of udev's database, normally /run/udev/data): the kernel's
// serial (or wwid) where it gives one, else udev's ID_SERIAL.
DeviceIdentity device_identity(dev_t rdev, const std::string& sys = "/sys",
                               const std::string& udev = "/run/udev/data");

// An attribute's bytes as text: up to the first newline or NUL, trailing
// blanks dropped; empty when what is left holds anything but printable
// ASCII, or more than kMostAttributeBytes bytes were given.
std::string attribute_text(const uint8_t* bytes, size_t len);

// The ID_SERIAL of a udev database record ("E:ID_SERIAL=..." lines), or
// ID_SERIAL_SHORT where that is all; empty when it has neither as text.
std::string udev_serial(const uint8_t* bytes, size_t len);

}  // namespace velk
