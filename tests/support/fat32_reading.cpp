// The fuzz harness of FAT32's readers of outside bytes: the boot sector,
// the FSInfo sector and the FAT's entries, over the front of a volume.
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "disk/fat32_entries.h"
#include "disk/fsinfo.h"
#include "dos_standins/dpb_builder.h"
#include "platform/bpb.h"
#include "support/fuzz_harnesses.h"

namespace velk::test {

namespace {

// Large enough for any volume a BPB can state: the input is read as the
// front of the volume its boot sector names, never past its end.
constexpr uint64_t kAnyVolume = uint64_t{1} << 62;

// The FSInfo figures read, rendered changed and read again.
void exercise_fsinfo(std::vector<uint8_t>& front, const BpbFacts& f) {
    const uint64_t at = static_cast<uint64_t>(f.fsinfo_sector) * f.bytes_per_sector;
    if (f.fsinfo_sector == 0 || at + f.bytes_per_sector > front.size()) return;
    std::span<uint8_t> sector(front.data() + at, f.bytes_per_sector);
    FsInfo info, again;
    if (!parse_fsinfo(sector, info)) {
        if (render_fsinfo(sector, FsInfo{})) std::abort();  // no FSInfo sector is ever rewritten
        return;
    }
    const FsInfo changed{info.free_count ^ 1u, info.next_free + 1u};
    if (!render_fsinfo(sector, changed) || !parse_fsinfo(sector, again) || again.free_count != changed.free_count ||
        again.next_free != changed.next_free)
        std::abort();
}

// The root's chain through the part of FAT copy 0 the input holds, each
// entry written back as read: no byte may change.
void exercise_fat(std::vector<uint8_t>& front, const BpbFacts& f) {
    const uint64_t begin = static_cast<uint64_t>(f.reserved_sectors) * f.bytes_per_sector;
    if (begin >= front.size()) return;
    const uint64_t fat_bytes = static_cast<uint64_t>(f.sectors_per_fat) * f.bytes_per_sector;
    std::span<uint8_t> fat(front.data() + begin, static_cast<size_t>(std::min<uint64_t>(front.size() - begin, fat_bytes)));
    const uint64_t entries = fat.size() / 4;
    uint64_t steps = 0;
    for (uint32_t c = f.root_cluster; c >= 2 && c < entries && c <= f.clusters + 1 && steps <= f.clusters; ++steps) {
        const uint32_t next = fat32_entry(fat, c);
        const uint8_t top = fat32_top_nibble(fat, c);
        set_fat32_entry(fat, c, next);
        if (fat32_entry(fat, c) != next || fat32_top_nibble(fat, c) != top) std::abort();
        c = next;
    }
}

}  // namespace

int run_fat32_reading(const uint8_t* data, size_t size) {
    std::vector<uint8_t> front(data, data + size);
    if (front.size() < 512) front.resize(512, 0);
    BpbFacts f;
    std::string why;
    const bool sane = read_bpb(front.data(), kAnyVolume, f, why);
    ExtendedDpb x;
    if (build_extended_dpb(front.data(), kAnyVolume, x).ok() != sane) std::abort();
    if (!sane || f.kind != FatKind::fat32) return 0;
    exercise_fsinfo(front, f);
    exercise_fat(front, f);
    return 1;
}

}  // namespace velk::test
