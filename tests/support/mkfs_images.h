#pragma once
// Volumes made by the real formatter (mkfs.fat), as users have them: a
// floppy, a FAT16 disk, an MBR-partitioned disk and a volume at an offset.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace velk::test {

struct MkfsImage {
    const char* name;
    std::function<bool(const std::string& path)> make;  // false when the tool failed
    std::string suffix;  // appended to the path in the drive mapping
    uint64_t base;       // byte offset of the volume in the file
};

inline bool make_mbr_disk(const std::string& path) {
    // 8 MB disk, one FAT16 partition (type 0x06) from sector 2048, 8192 sectors.
    std::vector<uint8_t> disk(8u << 20, 0);
    uint8_t* e = disk.data() + 0x1BE;
    e[4] = 0x06;
    e[9] = 0x08;   // LBA 2048
    e[13] = 0x20;  // 8192 sectors
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return write_file(path, disk) &&
           run_quiet("mkfs.fat -F 16 -s 1 --invariant --offset=2048 " + path + " 4096");
}

inline std::vector<MkfsImage> mkfs_images() {
    return {
        {"fat12_floppy", [](const std::string& p) { return run_quiet("mkfs.fat -C -F 12 --invariant " + p + " 1440"); }, "", 0},
        {"fat16_16mb", [](const std::string& p) { return run_quiet("mkfs.fat -C -F 16 --invariant " + p + " 16384"); }, "", 0},
        {"fat16_4096_byte_sectors",
         [](const std::string& p) { return run_quiet("mkfs.fat -C -F 16 -S 4096 -s 1 --invariant " + p + " 32768"); }, "", 0},
        {"mbr_partition", make_mbr_disk, "", 2048u * 512u},
        {"offset_65536",
         [](const std::string& p) {
             return write_file(p, std::vector<uint8_t>(65536 + 1474560, 0xEE)) &&
                    run_quiet("mkfs.fat -F 12 --invariant --offset=128 " + p + " 1440");
         },
         "@@65536", 65536},
    };
}

}  // namespace velk::test
