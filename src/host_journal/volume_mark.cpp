/*
 * Puts a run's mark into a copy of the boot sector, recognises such marks, and reads or writes the
 * drive's first sector. Marking works on memory alone; the volume changes only when the result
 * goes through write_boot_sector().
 */
#include "host_journal/volume_mark.h"

#include <algorithm>

#include "disk/disk.h"

namespace velk {

namespace {

constexpr size_t kOemAt = 3;
constexpr size_t kOemLength = 8;
constexpr char kPrefix[] = "VLK~";
// Letters that read unambiguously.
constexpr char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The bound of 32 leaves out the string's terminating zero, so a zero byte is not taken for a
// letter.
bool is_letter(uint8_t c) { return std::find(kLetters, kLetters + 32, static_cast<char>(c)) != kLetters + 32; }

}  // namespace

std::vector<uint8_t> marked_boot(const std::vector<uint8_t>& boot, uint64_t nonce) {
    std::vector<uint8_t> out = boot;
    if (out.size() < kOemAt + kOemLength) return out;
    for (size_t k = 0; k < 4; ++k) out[kOemAt + k] = static_cast<uint8_t>(kPrefix[k]);
    // Each letter takes five bits, lowest first, so only the nonce's low 20 bits show: nonce 33
    // gives 1, 1, 0, 0 and the mark "VLK~BBAA".
    for (size_t k = 0; k < 4; ++k) out[kOemAt + 4 + k] = static_cast<uint8_t>(kLetters[(nonce >> (5 * k)) & 31]);
    return out;
}

bool carries_a_mark(const std::vector<uint8_t>& boot) {
    if (boot.size() < kOemAt + kOemLength) return false;
    if (!std::equal(kPrefix, kPrefix + 4, boot.begin() + kOemAt)) return false;
    return std::all_of(boot.begin() + kOemAt + 4, boot.begin() + kOemAt + kOemLength, is_letter);
}

std::string oem_name(const std::vector<uint8_t>& boot) {
    std::string s;
    for (size_t k = kOemAt; k < kOemAt + kOemLength && k < boot.size(); ++k)
        s += boot[k] >= 0x20 && boot[k] < 0x7F ? static_cast<char>(boot[k]) : '.';
    return s;
}

bool read_boot_sector(RunContext& ctx, uint16_t sector_size, std::vector<uint8_t>& boot) {
    // Room for a sector of any size the drive may have; then the size the
    // caller knows, else the one the sector gives for itself.
    boot.assign(64 * 1024, 0);
    if (abs_disk_io(ctx, OP_READ, static_cast<uint8_t>(ctx.opt.drive_no), 0, 1, boot.data()) != 0) return false;
    if (sector_size == 0) {
        const uint16_t own = static_cast<uint16_t>(boot[11] | boot[12] << 8);
        // The size must be a power of two from 512 to 4096, else 512 is used: 1000 & 999 is not
        // zero, so 1000 is refused.
        sector_size = own >= 512 && own <= 4096 && (own & (own - 1)) == 0 ? own : 512;
    }
    boot.resize(sector_size);
    return true;
}

bool write_boot_sector(RunContext& ctx, const std::vector<uint8_t>& boot) {
    std::vector<uint8_t> sector = boot;
    if (abs_disk_io(ctx, OP_WRITE, static_cast<uint8_t>(ctx.opt.drive_no), 0, 1, sector.data()) != 0) return false;
    // True is returned only after the flush, so callers can order later writes behind this one.
    disk_reset(ctx);
    return true;
}

}  // namespace velk
