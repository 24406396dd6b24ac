/*
 * Judges whether other processes' use of a drive stands in the way of this run. Openers found
 * under `proc_root` and the locks reported by the device are weighed by whether this run writes,
 * then one process is picked to describe in the verdict.
 */
#include "host_linux/drive_sharing.h"

#include <vector>

#include "host_linux/other_openers.h"

namespace velk {

namespace {

template <typename Pred>
const Opener* first_such(const std::vector<Opener>& openers, Pred pred) {
    // The result points into `openers`, so it is valid only while that vector lives unchanged.
    for (const Opener& o : openers)
        if (pred(o)) return &o;
    return nullptr;
}

}  // namespace

SharingVerdict judge_sharing(const FileBlockDevice& dev, const std::string& path, bool read_only,
                             const std::string& proc_root) {
    const std::vector<Opener> openers = other_openers(dev.identity(), proc_root);
    const FileBlockDevice::OthersLocks& locks = dev.others_locks();
    const Opener* locker = first_such(openers, [](const Opener& o) { return o.locks; });
    const Opener* writer = first_such(openers, [](const Opener& o) { return o.writes; });
    SharingVerdict v;
    v.live_run = locks.run;
    // A reader changes nothing under a run that only reads.
    const bool matters = read_only ? locks.run || locks.write || writer : locks.write || !openers.empty();
    if (!matters) return v;
    v.refused = !read_only;
    // Lock holder first, then a writer, then whoever comes first. For a run that writes, three
    // openers give one description plus "2 more".
    const Opener* named = locker ? locker : writer ? writer : openers.empty() ? nullptr : &openers.front();
    // A lock whose holder this process may not inspect (another user's).
    if (!named) {
        v.line = "another program holds a lock on " + path;
        return v;
    }
    v.line = describe_opener(*named, path);
    if (!read_only && openers.size() > 1)
        v.line += " (and " + std::to_string(openers.size() - 1) + " more processes have it open)";
    return v;
}

}  // namespace velk
