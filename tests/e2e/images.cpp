/*
 * Makes FAT12 and FAT16 sample images and works out where clusters lie in an image. make_image
 * sends the two fixture recipes to the fixture builder, which returns the whole volume as bytes,
 * and the rest to mkfs.fat and mtools, which change the image file step by step. In both ways the
 * seed decides the contents. geometry_of stands apart from the building: it reads a boot sector,
 * and the VolumeGeometry it returns turns cluster numbers into sector ranges.
 */
#include "e2e/images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "fixture/fixture.h"

namespace velk::e2e {

namespace {

struct MkfsSpec {
    std::vector<std::string> args;
    uint32_t kb;
};

MkfsSpec spec_of(Recipe r) {
    switch (r) {
        case Recipe::FLOPPY_FAT12: return {{"-F", "12"}, 1440};
        case Recipe::FAT12_4K: return {{"-F", "12", "-s", "8"}, 4096};
        case Recipe::FAT16_512: return {{"-F", "16", "-s", "1"}, 4096};
        case Recipe::FAT16_2K: return {{"-F", "16", "-s", "4"}, 16384};
        // The fixture recipes end here; make_image handles them before spec_of is called, so the
        // size of 0 is not used.
        default: return {{}, 0};
    }
}

bool ok(const RunResult& r, const std::string& what) {
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    return r.status == 0;
}

void write_host_file(const std::string& path, std::mt19937& rng, uint32_t size) {
    std::ofstream f(path, std::ios::binary);
    for (uint32_t k = 0; k < size; ++k) f.put(static_cast<char>(rng() & 0xFF));
}

// mkfs.fat, then rounds of copying, deleting and copying again, so that the
// later files and the grown directories fill the holes in pieces.
bool make_mtools_image(Recipe recipe, const std::string& image, TempDir& tmp, uint32_t seed) {
    const MkfsSpec mkfs_args = spec_of(recipe);
    std::vector<std::string> mkfs{"mkfs.fat", "-C", "--invariant"};
    mkfs.insert(mkfs.end(), mkfs_args.args.begin(), mkfs_args.args.end());
    mkfs.push_back(image);
    mkfs.push_back(std::to_string(mkfs_args.kb));
    if (!ok(run(mkfs), "mkfs.fat")) return false;

    std::mt19937 rng(seed);
    const std::string host = tmp.file("mtools-src");
    std::filesystem::create_directories(host);
    // Both limits are in bytes and follow the volume's size: a floppy of 1440 KB gives 7372 here
    // and 36864 for big_max.
    const uint32_t small_max = mkfs_args.kb * 1024 / 200;  // about 40 % of the volume in all
    const uint32_t big_max = mkfs_args.kb * 1024 / 40;
    std::vector<std::string> dirs{""};  // the directories made so far
    int made = 0;
    // lo and hi are sizes in bytes, both included, and hi must not be below lo. The lambda shares
    // rng, dirs and made with the rounds below, so each call goes on where the last one stopped.
    auto copy_files = [&](const std::string& prefix, int count, uint32_t lo, uint32_t hi,
                          std::vector<std::string>* names) {
        for (int k = 0; k < count; ++k) {
            const std::string dir = dirs[rng() % dirs.size()];
            const std::string name = prefix + std::to_string(100 + made++) + ".DAT";
            const std::string hpath = host + "/" + name;
            write_host_file(hpath, rng, lo + rng() % (hi - lo + 1));
            const std::string target = "::/" + (dir.empty() ? "" : dir + "/") + name;
            if (!ok(run({"mcopy", "-i", image, hpath, target}), "mcopy " + target)) return false;
            if (names) names->push_back(target);
        }
        return true;
    };

    // Round 1: the first directories and small files between them.
    std::vector<std::string> first;
    // Each new directory becomes a possible target for the files copied after it, which is why
    // directories and files take turns in round 1. A parent has to come in an earlier call or
    // earlier in the list.
    auto make_dirs = [&](std::vector<std::string> paths) {
        std::vector<std::string> cmd{"mmd", "-i", image};
        for (auto& d : paths) cmd.push_back("::/" + d);
        if (!ok(run(cmd), "mmd")) return false;
        dirs.insert(dirs.end(), paths.begin(), paths.end());
        return true;
    };
    if (!make_dirs({"DOCS", "SRC"})) return false;
    if (!copy_files("T", 12, 1, small_max, &first)) return false;
    if (!make_dirs({"DOCS/OLD"})) return false;
    if (!copy_files("T", 12, 1, small_max, &first)) return false;
    if (!make_dirs({"DOCS/OLD/DEEP", "SRC/LIB"})) return false;
    if (!copy_files("T", 12, 1, small_max, &first)) return false;
    // Round 2: every other one goes, leaving holes and deleted slots.
    for (size_t k = 0; k < first.size(); k += 2)
        if (!ok(run({"mdel", "-i", image, first[k]}), "mdel " + first[k])) return false;
    // Round 3: bigger files fill the holes in pieces; directories grow.
    if (!copy_files("B", 10, small_max, big_max, nullptr)) return false;
    // Many small files add directory entries at little cost in space: on the floppy they are 1 to
    // 1844 bytes each.
    if (!copy_files("S", 40, 1, small_max / 4 + 1, nullptr)) return false;
    // Round 4: a few more go, so deleted slots stay behind.
    std::vector<std::string> late;
    if (!copy_files("L", 6, 1, small_max, &late)) return false;
    for (size_t k = 0; k < late.size(); k += 2)
        if (!ok(run({"mdel", "-i", image, late[k]}), "mdel " + late[k])) return false;
    // An empty directory and a zero-length file.
    if (!make_dirs({"EMPTY"})) return false;
    const std::string zero = host + "/ZERO.TXT";
    // Opening and closing the stream is enough to create the empty file that mcopy needs as its
    // source.
    std::ofstream(zero).close();
    if (!ok(run({"mcopy", "-i", image, zero, "::/SRC/ZERO.TXT"}), "mcopy zero")) return false;
    return true;
}

}  // namespace

bool make_image(Recipe recipe, const std::string& image, TempDir& tmp, uint32_t seed) {
    if (recipe == Recipe::FIXTURE_FAT12 || recipe == Recipe::FIXTURE_FAT16) {
        fixture::RandomSpec mkfs_args;
        mkfs_args.seed = seed;
        if (recipe == Recipe::FIXTURE_FAT16) {
            // 32768 sectors at 4 to a cluster give at most 8192 clusters, which stays above the
            // 4085 where FAT16 begins even after the FATs and the root are taken off.
            mkfs_args.geometry.total_sectors = 32768;
            mkfs_args.geometry.sectors_per_cluster = 4;
            mkfs_args.geometry.root_entries = 512;
            mkfs_args.geometry.media = 0xF8;
            mkfs_args.files = 60;
            mkfs_args.dirs = 6;
        }
        std::string error;
        auto bytes = fixture::make_fragmented(mkfs_args, &error);
        EXPECT_FALSE(bytes.empty()) << error;
        // An empty result means the builder failed, and then no image is written.
        return !bytes.empty() && fixture::write_file(image, bytes);
    }
    return make_mtools_image(recipe, image, tmp, seed);
}

// An image shorter than a boot sector gives a geometry of zeros. Otherwise the bytes must be a FAT
// boot sector with a sector size other than 0, as the root's size is divided by it.
VolumeGeometry geometry_of(const std::vector<uint8_t>& b) {
    VolumeGeometry g;
    if (b.size() < 512) return g;
    auto u16 = [&](size_t o) { return static_cast<uint32_t>(b[o] | (b[o + 1] << 8)); };
    const uint32_t bps = u16(11), reserved = u16(14), fats = b[16], root = u16(17);
    // FAT32 leaves the 16-bit FAT size 0 and gives the 32-bit one.
    const uint32_t spf = u16(22) != 0 ? u16(22) : u16(36) | u16(38) << 16;
    g.sectors_per_cluster = b[13];
    // The root's 32-byte entries are rounded up to whole sectors: 512 entries in 512-byte sectors
    // take 32. FAT32 has 0 entries here, which adds nothing, as its root lies in the data area.
    g.data_start = reserved + fats * spf + (root * 32 + bps - 1) / bps;
    return g;
}

// Clusters are numbered from 2, so c must be at least 2. With data_start 97 and 4 sectors to a
// cluster, cluster 3 gives "101-104".
std::string VolumeGeometry::cluster_range(uint32_t c) const {
    const uint32_t first = cluster_sectors(c);
    return std::to_string(first) + "-" + std::to_string(first + sectors_per_cluster - 1);
}

}  // namespace velk::e2e
