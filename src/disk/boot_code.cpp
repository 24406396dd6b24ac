#include "disk/boot_code.h"

#include <algorithm>
#include <cstring>

namespace velk {

namespace {

// Boot code runs from the end of the extended BPB to the signature. FAT32's
// BPB is longer; it says so with a zero 16-bit FAT size, as the volume's
// reader decides it. Read from FAT16's offset, FAT32's root cluster and labels
// would hide a chain loader or an empty code area.
constexpr size_t kCodeStart = 0x3E;
constexpr size_t kFat32CodeStart = 0x5A;
constexpr size_t kCodeEnd = 0x1FE;

size_t code_start(const uint8_t* sector) {
    const bool fat32 = sector[0x16] == 0 && sector[0x17] == 0;
    return fat32 ? kFat32CodeStart : kCodeStart;
}

bool holds(const uint8_t* from, const uint8_t* to, const void* bytes, size_t n) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    return std::search(from, to, b, b + n) != to;
}

// Code that loads no file: all one byte, the message mkfs.fat writes, the
// chain loader mformat writes (it starts the first hard disk instead).
bool loads_no_file(const uint8_t* code, const uint8_t* end) {
    if (std::all_of(code, end, [&](uint8_t b) { return b == code[0]; })) return true;
    static constexpr char kNotBootable[] = "This is not a bootable disk";
    if (holds(code, end, kNotBootable, sizeof kNotBootable - 1)) return true;
    static constexpr uint8_t kChainLoader[] = {0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xC0, 0xFC, 0xB9, 0x00,
                                               0x01, 0xBE, 0x00, 0x7C, 0xBF, 0x00, 0x80, 0xF3, 0xA5, 0xEA};
    return static_cast<size_t>(end - code) >= sizeof kChainLoader &&
           std::memcmp(code, kChainLoader, sizeof kChainLoader) == 0;
}

// SYSLINUX's installer writes the first sector of LDLINUX.SYS into the
// immediates of "mov eax, imm32" and "mov edx, imm32" (the low and high
// halves of the address), one right after the other.
bool syslinux_sector(const uint8_t* code, const uint8_t* end, uint64_t& sector) {
    for (const uint8_t* p = code; p + 12 <= end; ++p) {
        if (p[0] != 0x66 || p[1] != 0xB8 || p[6] != 0x66 || p[7] != 0xBA) continue;
        uint64_t low = 0, high = 0;
        for (int k = 3; k >= 0; --k) {
            low = low << 8 | p[2 + k];
            high = high << 8 | p[8 + k];
        }
        sector = high << 32 | low;
        return true;
    }
    return false;
}

// "IO.SYS" as a directory entry spells it: "IO      SYS".
std::string entry_form(const std::string& name) {
    const size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

}  // namespace

const std::vector<std::string>& dos_system_file_names() {
    static const std::vector<std::string> names{
        "IO.SYS",     "MSDOS.SYS",  "WINBOOT.SYS", "IBMBIO.COM", "IBMDOS.COM", "DRBIOS.SYS",
        "DRBDOS.SYS", "DRBIO.SYS",  "DRDOS.SYS",   "PTSBIO.SYS", "PTSDOS.SYS", "KERNEL.SYS"};
    return names;
}

BootCode classify_boot_code(const uint8_t* sector, size_t size) {
    BootCode result;
    if (sector == nullptr || size < 512) return result;
    const uint8_t* code = sector + code_start(sector);
    const uint8_t* end = sector + kCodeEnd;
    if (loads_no_file(code, end)) return result;

    if (std::memcmp(sector + 3, "SYSLINUX", 8) == 0 && syslinux_sector(code, end, result.loader_sector)) {
        result.kind = BootCodeKind::syslinux;
        return result;
    }
    // Names in the order the code holds them.
    std::vector<std::pair<const uint8_t*, std::string>> found;
    for (const std::string& name : dos_system_file_names()) {
        const std::string form = entry_form(name);
        const uint8_t* at = std::search(code, end, form.begin(), form.end());
        if (at != end) found.emplace_back(at, name);
    }
    if (!found.empty()) {
        std::sort(found.begin(), found.end());
        result.kind = BootCodeKind::dos;
        for (auto& [at, name] : found) result.system_files.push_back(name);
        return result;
    }
    result.kind = BootCodeKind::unknown;
    return result;
}

}  // namespace velk
