/*
 * Builds a FAT32 image by driving mkfs.fat and mtools as outside commands, so that files and
 * directories end up in scattered clusters. make_fat32_sample formats the image and hands it to a
 * Filler, whose random generator, directory list and file counter carry over from one step to the
 * next. The order of steps makes the fragmentation: small files, deletions, bigger files, then a
 * directory grown in two goes. A failed step ends the build with false.
 */
#include "e2e/fat32_samples.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace velk::e2e {

namespace {

// EXPECT rather than ASSERT, which would need a void function; the result lets the caller stop at
// the failed tool.
bool ok(const RunResult& r, const std::string& what) {
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    return r.status == 0;
}

void write_host_file(const std::string& path, std::mt19937& rng, uint32_t size) {
    std::ofstream f(path, std::ios::binary);
    for (uint32_t k = 0; k < size; ++k) f.put(static_cast<char>(rng() & 0xFF));
}

uint64_t image_kb(const Fat32Recipe& r) {
    if (r.image_kb != 0) return r.image_kb;
    // Widened first, as the product can pass 32 bits: 66000 clusters of 64 sectors of 4096 bytes
    // are 17,301,504,000 bytes.
    const uint64_t data = static_cast<uint64_t>(r.clusters) * r.cluster_sectors * r.sector_bytes;
    const uint64_t fat = (static_cast<uint64_t>(r.clusters) + 2) * 4 * r.fats;
    // The last 64 KB more than make up for the rounding down. With the defaults, 33,792,000 +
    // 528,016 + 32,768 bytes give 33,547 KB, and 64 more make 33,611.
    return (data + fat + 64ull * r.sector_bytes) / 1024 + 64;
}

// Extended flags 0x81 (mirroring off, copy 2 in use) in the boot sector and
// its backup at sector 6. Done after mtools has written, while every copy
// is still the same.
bool turn_mirroring_off(const std::string& image, uint32_t sector_bytes) {
    // in together with out keeps the existing bytes; out alone would empty the image.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    for (const uint64_t at : {uint64_t{40}, uint64_t{6} * sector_bytes + 40}) {
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(0x81));
        f.put(0);
    }
    return static_cast<bool>(f);
}

// mtools on FAT32 allocates from the FSInfo hint onwards; with the hint
// unknown it looks from cluster 2, into the holes that deletions left.
bool forget_next_free(const std::string& image) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t b[2] = {};
    f.seekg(11);
    f.read(reinterpret_cast<char*>(b), 2);
    const uint32_t bps = b[0] | b[1] << 8;
    f.seekg(48);
    f.read(reinterpret_cast<char*>(b), 2);
    const uint32_t fsinfo = b[0] | b[1] << 8;
    // The hint lies 492 bytes into the FSInfo sector: sector 1 of 512 bytes puts it at 1004. A
    // failed read above leaves the stream failed, so nothing is written here.
    f.seekp(static_cast<std::streamoff>(fsinfo) * bps + 492);
    for (int k = 0; k < 4; ++k) f.put(static_cast<char>(0xFF));
    return static_cast<bool>(f);
}

// Files of a few clusters each, in directories, with long names among them;
// then every other one deleted and bigger files written, which mtools puts
// into the holes in pieces.
struct Filler {
    const std::string& image;
    const std::string host;
    std::mt19937 rng;
    uint32_t cluster_bytes;
    std::vector<std::string> dirs{""};
    int made = 0;

    // hi_clusters must not be below lo_clusters. `made` runs on across calls, so a prefix used
    // twice still gives new names.
    bool copy(const std::string& prefix, int count, uint32_t lo_clusters, uint32_t hi_clusters,
              std::vector<std::string>* names) {
        if (!forget_next_free(image)) return false;
        for (int k = 0; k < count; ++k) {
            const std::string dir = dirs[rng() % dirs.size()];
            // Every third name is long, so its entry has long-name slots.
            const std::string name = made % 3 == 0 ? prefix + " long name number " + std::to_string(100 + made) + ".data"
                                                   : prefix + std::to_string(100 + made) + ".DAT";
            ++made;
            const std::string hpath = host + "/" + name;
            const uint32_t clusters = lo_clusters + rng() % (hi_clusters - lo_clusters + 1);
            // Takes off less than one cluster, so the file needs exactly `clusters` of them: 3
            // clusters of 512 bytes give 1025 to 1536 bytes.
            write_host_file(hpath, rng, clusters * cluster_bytes - rng() % cluster_bytes);
            const std::string target = "::/" + (dir.empty() ? "" : dir + "/") + name;
            if (!ok(run({"mcopy", "-i", image, hpath, target}), "mcopy " + target)) return false;
            if (names) names->push_back(target);
        }
        return true;
    }

    // `count` one-byte files into `target` with one mcopy.
    bool copy_tiny(const std::string& target, const std::string& prefix, int count) {
        if (!forget_next_free(image)) return false;
        std::vector<std::string> cmd{"mcopy", "-i", image};
        for (int k = 0; k < count; ++k) {
            const std::string hpath = host + "/" + prefix + std::to_string(k) + ".TXT";
            // The temporary stream closes at the end of this statement, so the byte is written out
            // before mcopy runs.
            std::ofstream(hpath) << static_cast<char>('a' + k % 26);
            cmd.push_back(hpath);
        }
        cmd.push_back(target);
        return ok(run(cmd), "mcopy " + target);
    }

    // Parents must be made before their children. The paths join dirs only once mmd has succeeded,
    // so copy never draws a directory that failed.
    bool make_dirs(const std::vector<std::string>& paths) {
        std::vector<std::string> cmd{"mmd", "-i", image};
        for (const std::string& d : paths) cmd.push_back("::/" + d);
        if (!ok(run(cmd), "mmd")) return false;
        dirs.insert(dirs.end(), paths.begin(), paths.end());
        return true;
    }

    // `from` picks the half that goes: 0 deletes names 0, 2, 4 and so on, 1 deletes 1, 3, 5.
    bool remove(const std::vector<std::string>& names, size_t from) {
        for (size_t k = from; k < names.size(); k += 2)
            if (!ok(run({"mdel", "-i", image, names[k]}), "mdel " + names[k])) return false;
        return true;
    }
};

}  // namespace

bool make_fat32_sample(const Fat32Recipe& r, const std::string& image, TempDir& tmp, uint32_t seed) {
    std::vector<std::string> mkfs{"mkfs.fat", "-C", "--invariant", "-F", "32", "-S", std::to_string(r.sector_bytes),
                                  "-s", std::to_string(r.cluster_sectors), "-f", std::to_string(r.fats),
                                  "-n", "CARD32"};
    if (r.reserved != 0) mkfs.insert(mkfs.end(), {"-R", std::to_string(r.reserved)});
    mkfs.insert(mkfs.end(), {image, std::to_string(image_kb(r))});
    if (!ok(run(mkfs), "mkfs.fat")) return false;
    const std::string host = tmp.file("fat32-src");
    std::filesystem::create_directories(host);
    Filler fill{image, host, std::mt19937(seed), r.sector_bytes * r.cluster_sectors};
    if (r.filler_kb != 0) {
        const std::string big = host + "/FILLER.BIN";
        write_host_file(big, fill.rng, r.filler_kb * 1024);
        if (!ok(run({"mcopy", "-i", image, big, "::/FILLER.BIN"}), "mcopy filler")) return false;
    }

    std::vector<std::string> first;
    if (!fill.make_dirs({"DOCS", "SRC"})) return false;
    if (!fill.copy("T", 14, 1, 4, &first)) return false;
    if (!fill.make_dirs({"DOCS/OLD", "SRC/LIB"})) return false;
    if (!fill.copy("T", 14, 1, 4, &first)) return false;
    if (!fill.remove(first, 0)) return false;
    if (!fill.copy("B", 8, 6, 20, nullptr)) return false;
    if (!fill.copy("S", 16, 1, 3, nullptr)) return false;
    // A directory grown past one cluster, with a file written between its
    // two halves: its chain is split.
    if (!fill.make_dirs({"MANY"})) return false;
    // A 512-byte cluster has 16 entries of 32 bytes, so half is 10: the first batch fits beside .
    // and .. with 12 used, and the second brings it to at least 22, past one cluster.
    const int half = static_cast<int>(fill.cluster_bytes / 32 / 2 + 2);
    if (!fill.copy_tiny("::/MANY/", "M", half)) return false;
    if (!fill.copy("B", 1, 2, 3, nullptr)) return false;
    if (!fill.copy_tiny("::/MANY/", "N", half)) return false;
    fill.dirs = {"", "DOCS", "SRC/LIB"};
    std::vector<std::string> late;
    if (!fill.copy("L", 6, 1, 4, &late)) return false;
    if (!fill.remove(late, 1)) return false;
    // Made after the last call of copy, so no file can land in it.
    if (!fill.make_dirs({"EMPTY"})) return false;
    const std::string zero = host + "/ZERO.TXT";
    std::ofstream(zero).close();
    if (!ok(run({"mcopy", "-i", image, zero, "::/SRC/ZERO.TXT"}), "mcopy zero")) return false;
    return r.mirrored || turn_mirroring_off(image, r.sector_bytes);
}

}  // namespace velk::e2e
