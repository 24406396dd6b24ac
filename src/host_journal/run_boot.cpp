/*
 * Compares boot sectors while allowing for the two things a run may change in them: its mark, and
 * on FAT32 the root directory's cluster number. The root field is either copied from the drive's
 * sector before comparing or zeroed to make a key; on other volumes the sector is taken whole.
 */
#include "host_journal/run_boot.h"

#include <algorithm>

#include "host_journal/volume_mark.h"

namespace velk {

namespace {

constexpr size_t kRootEntriesAt = 17;  // 16-bit; 0 on FAT32
constexpr size_t kFatSize16At = 22;    // 16-bit; 0 on FAT32
constexpr size_t kFatSize32At = 36;    // 32-bit, FAT32 only
constexpr size_t kRootClusterAt = 44;  // 32-bit, FAT32 only
constexpr size_t kRootClusterLength = 4;

// Little-endian, from the highest byte down: bytes 02 01 give 0x0102, or 258. The caller must have
// checked the length.
uint32_t le(const std::vector<uint8_t>& b, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t k = n; k-- > 0;) v = v << 8 | b[at + k];
    return v;
}

}  // namespace

bool names_root_cluster(const std::vector<uint8_t>& boot) {
    // The size test comes first because it guards the reads after it.
    return boot.size() >= 512 && le(boot, kRootEntriesAt, 2) == 0 && le(boot, kFatSize16At, 2) == 0 &&
           le(boot, kFatSize32At, 4) != 0;
}

uint32_t root_cluster_of(const std::vector<uint8_t>& boot) {
    return names_root_cluster(boot) ? le(boot, kRootClusterAt, kRootClusterLength) : 0;
}

std::vector<uint8_t> with_root_of(const std::vector<uint8_t>& boot, const std::vector<uint8_t>& from) {
    std::vector<uint8_t> out = boot;
    // When either sector is not FAT32, or the sizes differ, `boot` comes back unchanged and a
    // later comparison shows the difference.
    if (boot.size() == from.size() && names_root_cluster(boot) && names_root_cluster(from))
        std::copy_n(from.begin() + kRootClusterAt, kRootClusterLength, out.begin() + kRootClusterAt);
    return out;
}

// If the loaded sector names root cluster 2 and the drive's names 5, the result is foreign unless
// `root_may_move` is set.
RunBoot boot_of_run(const std::vector<uint8_t>& drive, const std::vector<uint8_t>& loaded, uint64_t nonce,
                    bool root_may_move) {
    // The loaded boot sector as the drive's names its root: only a FAT32
    // volume's differs, and only once its write-back may have begun.
    const std::vector<uint8_t> as_left = root_may_move ? with_root_of(loaded, drive) : loaded;
    if (drive == as_left) return RunBoot::as_loaded;
    if (drive == marked_boot(as_left, nonce)) return RunBoot::marked;
    return RunBoot::foreign;
}

bool boot_as_left(RunContext& ctx, const std::vector<uint8_t>& loaded, std::vector<uint8_t>& out) {
    // Without a root cluster field nothing can have moved, so the drive is not read.
    if (!names_root_cluster(loaded)) {
        out = loaded;
        return true;
    }
    std::vector<uint8_t> drive;
    if (!read_boot_sector(ctx, static_cast<uint16_t>(loaded.size()), drive)) return false;
    out = with_root_of(loaded, drive);
    return true;
}

// A stored checksum matches only if it was taken over this same form.
std::vector<uint8_t> index_key_boot(const std::vector<uint8_t>& boot) {
    std::vector<uint8_t> out = boot;
    if (names_root_cluster(boot)) std::fill_n(out.begin() + kRootClusterAt, kRootClusterLength, 0);
    return out;
}

}  // namespace velk
