#pragma once
// The other processes that have an image file or block device open, found as
// fuser finds them: every descriptor under /proc/PID/fd that names the same
// file (device and inode) or the same block device (device number), with its
// access mode and the locks held through it (/proc/PID/fdinfo). A FUSE daemon
// serving a mount of the image is one of them: it has the image open. This
// process is left out, and so are processes the caller may not inspect.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace velk {

struct Opener {
    pid_t pid = 0;
    std::string command;  // /proc/PID/comm
    bool writes = false;  // through a descriptor open for writing
    bool locks = false;   // a lock of any kind held through one of them
};

// One entry per process, in pid order, its descriptors of the file merged.
std::vector<Opener> other_openers(const struct stat& target, const std::string& proc_root = "/proc");

// "process 42 (fusefat) has PATH open for writing", "... open read-only",
// "process 42 (qemu) holds a lock on PATH".
std::string describe_opener(const Opener& o, const std::string& path);

}  // namespace velk
