#pragma once
// One run of velk -a -s[step] over a volume held in memory, with the drive
// shadow or without it (every write-back a full rewrite), optionally with a
// FAT or directory sector that the drive refuses or loses; what it printed,
// the drive's log and the drive at every flush.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/recording_dos.h"

namespace velk::test {

struct Layout {
    uint32_t res = 0, spf = 0, fats = 0, root = 0, data = 0, spc = 0;
    bool fat16 = false;
    uint32_t cluster_sector(uint32_t c) const { return data + (c - 2) * spc; }
};

inline uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8u); }

inline Layout layout_of(const std::vector<uint8_t>& boot) {
    Layout l;
    const uint32_t bps = le16(boot, 11);
    l.spc = boot[13];
    l.res = le16(boot, 14);
    l.fats = boot[16];
    const uint32_t root_sectors = (le16(boot, 17) * 32 + bps - 1) / bps;
    l.spf = le16(boot, 22);
    l.root = l.res + l.fats * l.spf;
    l.data = l.root + root_sectors;
    uint32_t total = le16(boot, 19);
    if (total == 0) total = le16(boot, 32) | (le16(boot, 34) << 16);
    l.fat16 = (total - l.data) / l.spc >= 4085;
    return l;
}

// The first cluster of the first subdirectory named in the root.
inline uint32_t first_subdir_cluster(const std::vector<uint8_t>& image, const Layout& l) {
    for (size_t at = static_cast<size_t>(l.root) * 512; at < static_cast<size_t>(l.data) * 512; at += 32) {
        if (image[at] == 0) break;
        if (image[at] != 0xE5 && image[at] != '.' && (image[at + 11] & 0x10) && image[at + 11] != 0x0F)
            return le16(image, at + 26);
    }
    return 0;
}

inline uint32_t fat_entry(const std::vector<uint8_t>& fat, uint32_t i, bool fat16) {
    if (fat16) return le16(fat, 2 * i);
    const uint32_t v = le16(fat, i * 3 / 2);
    return i & 1 ? v >> 4 : v & 0x0FFF;
}

enum class Fault { NONE, FAIL_FAT1, FAIL_FAT2, FAIL_ROOT, FAIL_SUBDIR, LOST_FAT1, LOST_ROOT, LOST_SUBDIR };

// The sector a fault hits: the last sector of the first or second FAT, the
// first sector of the root, or the first sector of the first subdirectory.
inline uint32_t fault_sector(const std::vector<uint8_t>& image, Fault fault) {
    const Layout l = layout_of(image);
    switch (fault) {
        case Fault::FAIL_FAT1: return l.res + l.spf - 1;
        case Fault::FAIL_FAT2: return l.res + 2 * l.spf - 1;
        case Fault::LOST_FAT1: return l.res;
        case Fault::FAIL_ROOT:
        case Fault::LOST_ROOT: return l.root;
        case Fault::FAIL_SUBDIR:
        case Fault::LOST_SUBDIR: return l.cluster_sector(std::max<uint32_t>(2, first_subdir_cluster(image, l)));
        case Fault::NONE: break;
    }
    return 0;
}

struct Outcome {
    int result = 0;
    std::string out, err;
    std::vector<RecordingDos::Op> log;
    std::vector<size_t> fingerprints;
    std::vector<std::vector<uint8_t>> fats;
    std::vector<uint8_t> image;
    IoStats stats;
};

// One run of velk -a -s[step] over the image, in memory.
inline std::unique_ptr<Outcome> run_velk(const std::vector<uint8_t>& image, int16_t step, Fault fault,
                                         bool full_rewrite) {
    const Layout l = layout_of(image);
    FakePlatform fp;
    RecordingDos dos;
    auto outcome = std::make_unique<Outcome>();
    dos.stats = &outcome->stats;
    dos.drives[2].bytes = image;
    dos.fat_first = static_cast<size_t>(l.res) * 512;
    dos.fat_end = static_cast<size_t>(l.res + l.spf) * 512;
    const uint32_t faulty = fault_sector(image, fault);
    if (fault == Fault::LOST_FAT1 || fault == Fault::LOST_ROOT || fault == Fault::LOST_SUBDIR)
        dos.lost_write.insert(faulty);
    else if (fault != Fault::NONE)
        dos.drives[2].fail_write.insert(faulty);
    Platform platform{fp.console, fp.keyboard, fp.clock, fp.env, dos, dos, fp.conv, fp.files, fp.signals,
                      nullptr, nullptr};
    platform.stats = &outcome->stats;
    IoStatsMeter meter(outcome->stats);
    platform.meter = &meter;
    RunContext ctx(platform);
    set_defaults(ctx);
    ctx.opt.drive_no = 2;
    ctx.opt.opt_auto = 1;
    ctx.opt.opt_safety = 1;
    ctx.opt.safety_step = step;
    ctx.shadow.set_enabled(!full_rewrite);
    outcome->result = memory_plan_and_load(ctx) == 0 ? analyze_relocate_complete(ctx) : -2;
    outcome->out = fp.console.out_text;
    outcome->err = fp.console.err_text;
    outcome->log = dos.log;
    outcome->fingerprints = dos.fingerprints;
    outcome->fats = dos.fats;
    outcome->image = dos.drives[2].bytes;
    return outcome;
}

}  // namespace velk::test
