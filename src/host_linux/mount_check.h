#pragma once
// Whether the kernel holds an image file or block device, so that velk never
// rewrites a volume under a mounted file system: the path itself mounted, a
// partition of a device mounted, a device taken by another driver (its
// holders, e.g. device-mapper), or an image file behind a loop device (or one
// of its partitions) that is mounted or held. The mounts file and the sysfs
// root are parameters, so tests feed the inspection files of their own.
#include <string>

namespace velk {

struct MountSources {
    std::string mounts_file = "/proc/self/mounts";
    std::string sysfs_root = "/sys";
};

// One line naming the holder, e.g. "/dev/loop3 (backed by disk.img) is
// mounted on /mnt/x"; empty when nothing holds `path` (or it does not exist).
// Files are told apart by device and inode, devices by device number, so a
// different name for the same file or device is still found.
std::string mount_holder(const std::string& path, const MountSources& sources = {});

}  // namespace velk
