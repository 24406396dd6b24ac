#pragma once
// Whether a drive just opened may be used while other processes have it: a
// run that writes is refused when any other process has the image or device
// open or holds a lock on it; a run that only reads goes on, warned about
// those that may change what it reads (writers, lock holders, a run).
#include <string>

#include "host_linux/block_device.h"

namespace velk {

struct SharingVerdict {
    bool refused = false;   // for a run that writes
    bool live_run = false;  // a run that writes holds the drive's lock
    std::string line;       // who has the drive and what it holds; empty when nobody matters
};

SharingVerdict judge_sharing(const FileBlockDevice& dev, const std::string& path, bool read_only,
                             const std::string& proc_root = "/proc");

}  // namespace velk
