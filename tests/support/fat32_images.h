#pragma once
// FAT32 volumes made by the real formatter (mkfs.fat -F 32) as sparse image
// files, sized from the cluster size so that the formatter reaches the
// 65525 clusters FAT32 needs; mirroring and the active FAT set in the boot
// sector and its backup as another system would leave them; and filled and
// fragmented with mtools.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velk::test {

struct Fat32Geometry {
    uint16_t sector_bytes = 512;
    uint8_t sectors_per_cluster = 1;
    uint8_t fats = 2;
    uint32_t clusters = 66000;  // about; the formatter settles the exact count

    uint32_t cluster_bytes() const { return static_cast<uint32_t>(sector_bytes) * sectors_per_cluster; }
    std::string name() const;  // e.g. "s512_c4096_f2"
};

// The geometries the FAT32 tests cover: clusters of 512 bytes to 32 KB, one
// and two FATs, 512- and 4096-byte sectors.
std::vector<Fat32Geometry> fat32_geometries();

// mkfs.fat -F 32 -S -s -f --invariant -C path KB. False when it failed.
bool make_fat32_image(const std::string& path, const Fat32Geometry& g);

// Sets the extended flags (BPB offset 40) in the boot sector and in the
// backup boot sector it names: `mirrored` false sets bit 7 with `active` as
// the one FAT in use.
bool set_fat32_mirroring(const std::string& path, bool mirrored, uint8_t active);

// Directories and files written with mmd/mcopy, every other file deleted and
// larger ones written into the gaps, so that files and directories are
// fragmented. Sizes follow the cluster size. False when a tool failed.
bool fragment_fat32_image(const std::string& path, uint32_t cluster_bytes);

// A sparse disk of one primary partition of `type` from sector
// kFat32PartitionStart, formatted FAT32 by mkfs.fat at that offset.
constexpr uint64_t kFat32PartitionStart = 2048;
bool make_partitioned_fat32(const std::string& path, uint8_t type);

// Bytes of a (sparse) file without reading the rest of it.
std::vector<uint8_t> read_bytes(const std::string& path, uint64_t offset, size_t count);
bool write_bytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);

// What fsck.fat -n prints of the image; `clean` when it exits 0 and finds
// nothing to change.
struct FsckVerdict {
    bool clean = false;
    std::string output;
};
FsckVerdict fsck_fat(const std::string& path);
// The "N files, USED/TOTAL clusters" of its summary line; false without one.
bool fsck_clusters(const FsckVerdict& v, uint32_t& used, uint32_t& total);

// What minfo (mtools) reads of the boot sector and FSInfo, as numbers by the
// name minfo gives them ("sector size", "Big fatlen", "free clusters", ...).
std::map<std::string, uint64_t> minfo_numbers(const std::string& path);

// The clusters of a file or directory as mshowfat (mtools) lists them.
std::vector<uint32_t> mshowfat_clusters(const std::string& path, const std::string& name);

// A command's standard output, and whether it exited 0.
bool command_output(const std::string& command, std::string& out);

}  // namespace velk::test
