// --zero-free as a user runs it: volumes fragmented by mkfs.fat and mtools,
// defragmented with and without the option, and compared byte for byte: the
// only difference allowed is that the clusters the final FAT marks free read
// as zeros. Checked with fsck.fat and by reading every file back with mtools.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "e2e/e2e_support.h"
#include "e2e/fat32_samples.h"
#include "e2e/images.h"
#include "fixture/fat32_reader.h"
#include "fixture/fixture.h"

namespace velk::e2e {
namespace {

RunResult velk(const std::string& drive_path, std::vector<std::string> args,
               std::map<std::string, std::string> env = {}, const std::string& keys = "") {
    args.insert(args.begin(), VELK_BINARY);
    env["VELK_DRIVE_C"] = drive_path;
    return run(args, env, keys);
}

uint32_t sector_bytes(const std::vector<uint8_t>& image) { return image[11] | (image[12] << 8); }

// Byte range [first, end) of cluster c.
std::pair<size_t, size_t> cluster_bytes_of(const std::vector<uint8_t>& image, uint32_t c) {
    const VolumeGeometry g = geometry_of(image);
    const size_t first = static_cast<size_t>(g.cluster_sectors(c)) * sector_bytes(image);
    return {first, first + static_cast<size_t>(g.sectors_per_cluster) * sector_bytes(image)};
}

uint32_t cluster_bytes(const std::vector<uint8_t>& image) { return geometry_of(image).sectors_per_cluster * sector_bytes(image); }

// FAT32 leaves the 16-bit FAT size at 0.
bool is_fat32(const std::vector<uint8_t>& image) { return image[22] == 0 && image[23] == 0; }

// The clusters the FAT marks free, read by the fixture's own readers.
std::vector<uint32_t> free_clusters(const std::vector<uint8_t>& image) {
    std::vector<uint32_t> out;
    if (is_fat32(image)) {
        const fixture::Fat32Facts f = fixture::read_fat32(image);
        EXPECT_TRUE(f.ok) << f.error;
        for (uint32_t c = 2; f.ok && c <= f.max_cluster(); ++c)
            if (f.fat[c] == 0) out.push_back(c);
        return out;
    }
    const fixture::VolumeFacts v = fixture::read_volume(image);
    EXPECT_TRUE(v.ok) << v.error;
    for (uint32_t c = 2; c <= v.max_cluster; ++c)
        if (v.fat[c] == 0) out.push_back(c);
    return out;
}

bool all_zero(const std::vector<uint8_t>& image, uint32_t c) {
    auto [a, b] = cluster_bytes_of(image, c);
    for (size_t k = a; k < b; ++k)
        if (image[k] != 0) return false;
    return true;
}

// `plain` with every cluster that its FAT marks free cleared, except `keep`.
std::vector<uint8_t> cleared_copy(const std::vector<uint8_t>& plain, uint32_t keep = 0) {
    std::vector<uint8_t> want = plain;
    for (uint32_t c : free_clusters(plain)) {
        if (c == keep) continue;
        auto [a, b] = cluster_bytes_of(plain, c);
        std::fill(want.begin() + static_cast<long>(a), want.begin() + static_cast<long>(b), 0);
    }
    return want;
}

size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    return k == a.size() && k == b.size() ? std::string::npos : k;
}

// `zeroed` is `plain` with the clusters free in plain's FAT cleared, and
// nothing else changed.
void expect_only_free_cleared(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& zeroed,
                              uint32_t keep = 0) {
    EXPECT_EQ(first_difference(cleared_copy(plain, keep), zeroed), std::string::npos)
        << "first unexpected byte";
}

size_t free_clusters_with_data(const std::vector<uint8_t>& image) {
    size_t n = 0;
    for (uint32_t c : free_clusters(image)) n += all_zero(image, c) ? 0 : 1;
    return n;
}

// "Zeroed free space. [N clusters, B bytes]": N and B, or -1, -1.
std::pair<long, long> zero_line(const std::string& out) {
    std::smatch m;
    static const std::regex re("Zeroed free space\\. \\[([0-9]+) clusters, ([0-9]+) bytes\\]\n");
    if (!std::regex_search(out, m, re)) return {-1, -1};
    return {std::stol(m[1]), std::stol(m[2])};
}

long allocated_blocks(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_blocks) : -1;
}

// Whether the file system under `dir` can punch holes.
bool can_punch(const std::string& dir) {
    const std::string probe = dir + "/punch-probe";
    const std::vector<uint8_t> bytes(1 << 16, 0x5A);
    if (!fixture::write_file(probe, bytes)) return false;
    const int fd = ::open(probe.c_str(), O_RDWR);
    if (fd < 0) return false;
    const bool ok = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1 << 16) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    return ok;
}

void expect_fsck_clean(const std::string& image) {
    RunResult r = run({"fsck.fat", "-n", image});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

struct ImageRow {
    const char* name;
    Recipe recipe;
    bool fat32 = false;  // a FAT32 sample instead
};
class ZeroFreeImages : public ::testing::TestWithParam<ImageRow> {};

// The image is written whole (no holes), as a copied image would be, so the
// allocated size can only shrink by the holes velk punches.
TEST_P(ZeroFreeImages, FreeClustersReadAsZerosFilesStayAndTheImageShrinks) {
    TempDir tmp;
    const std::string made = tmp.file("made.img");
    if (GetParam().fat32) {
        ASSERT_TRUE(make_fat32_sample(Fat32Recipe{.name = "zero"}, made, tmp));
    } else {
        ASSERT_TRUE(make_image(GetParam().recipe, made, tmp));
    }
    const std::vector<uint8_t> original = fixture::read_file(made);
    const std::string zeroed = tmp.file("zeroed.img"), plain = tmp.file("plain.img");
    ASSERT_TRUE(fixture::write_file(zeroed, original));
    ASSERT_TRUE(fixture::write_file(plain, original));
    const auto files_before = mtools_files(made, tmp, "before");
    ASSERT_FALSE(files_before.empty());
    const long blocks_before = allocated_blocks(zeroed);

    RunResult z = velk(zeroed, {"-a", "--zero-free", "C:"});
    ASSERT_EQ(z.status, 0) << z.out << z.err;
    RunResult p = velk(plain, {"-a", "C:"});
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(p.out.find("Zeroed free space."), std::string::npos);

    const std::vector<uint8_t> zbytes = fixture::read_file(zeroed), pbytes = fixture::read_file(plain);
    // Stale copies and deleted files' data lie in the free space of the
    // plain run, so the comparison could fail.
    EXPECT_GT(free_clusters_with_data(pbytes), 0u);
    expect_only_free_cleared(pbytes, zbytes);
    const std::vector<uint32_t> free_after = free_clusters(zbytes);
    for (uint32_t c : free_after) ASSERT_TRUE(all_zero(zbytes, c)) << "cluster " << c;
    EXPECT_EQ(zero_line(z.out), std::make_pair(static_cast<long>(free_after.size()),
                                               static_cast<long>(free_after.size() * cluster_bytes(zbytes))));
    // The line belongs after the write-back.
    EXPECT_GT(z.out.find("Zeroed free space."), z.out.find("Write (new)FAT & Directories to DISK."));

    expect_fsck_clean(zeroed);
    EXPECT_EQ(mtools_files(zeroed, tmp, "after"), files_before);

    if (!can_punch(tmp.path())) {
        GTEST_SKIP() << "the file system under " << tmp.path()
                     << " cannot punch holes; allocated size not compared";
    }
    EXPECT_LT(allocated_blocks(zeroed), blocks_before);
    // The file system's own extent blocks count in st_blocks: a busy disk
    // may split the image's extents and add one, so a run that punches
    // nothing is held to its size within a few of them.
    constexpr long kExtentBlockSlack = 64;  // 512-byte units: 32 KB
    EXPECT_LE(std::labs(allocated_blocks(plain) - blocks_before), kExtentBlockSlack);
}

INSTANTIATE_TEST_SUITE_P(Mtools, ZeroFreeImages,
                         ::testing::Values(ImageRow{"floppy_fat12", Recipe::FLOPPY_FAT12},
                                           ImageRow{"fat12_4k_clusters", Recipe::FAT12_4K},
                                           ImageRow{"fat16_512_clusters", Recipe::FAT16_512},
                                           ImageRow{"fat16_2k_clusters", Recipe::FAT16_2K},
                                           ImageRow{"fat32_512_clusters", Recipe::FAT16_512, true}),
                         [](const ::testing::TestParamInfo<ImageRow>& i) { return std::string(i.param.name); });

// A volume inside a larger file (PATH@@OFFSET, not a multiple of the file
// system's block): the bytes around it never change, and the volume comes out
// as a bare run gives it.
TEST(ZeroFreePlacement, AVolumeAtAnOffsetIsClearedWithinItsBoundsOnly) {
    TempDir tmp;
    const std::string made = tmp.file("made.img");
    ASSERT_TRUE(make_image(Recipe::FLOPPY_FAT12, made, tmp));
    const std::vector<uint8_t> volume = fixture::read_file(made);
    const size_t before = 33 * 1024 + 512, after = 40 * 1024;
    std::vector<uint8_t> container(before + volume.size() + after, 0x5A);
    std::fill(container.begin(), container.begin() + static_cast<long>(before), 0xA5);
    std::copy(volume.begin(), volume.end(), container.begin() + static_cast<long>(before));
    const std::string outer = tmp.file("outer.img"), bare = tmp.file("bare.img");
    ASSERT_TRUE(fixture::write_file(outer, container));
    ASSERT_TRUE(fixture::write_file(bare, volume));

    RunResult o = velk(outer + "@@" + std::to_string(before), {"-a", "--zero-free", "C:"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    RunResult b = velk(bare, {"-a", "--zero-free", "C:"});
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(zero_line(o.out), zero_line(b.out));

    const std::vector<uint8_t> got = fixture::read_file(outer);
    ASSERT_EQ(got.size(), container.size());
    for (size_t k = 0; k < before; ++k) ASSERT_EQ(got[k], 0xA5) << k;
    for (size_t k = before + volume.size(); k < got.size(); ++k) ASSERT_EQ(got[k], 0x5A) << k;
    const std::vector<uint8_t> inner(got.begin() + static_cast<long>(before),
                                     got.begin() + static_cast<long>(before + volume.size()));
    EXPECT_EQ(inner, fixture::read_file(bare));
}

// Runs that end before the write-back, or never write, leave every byte.
struct UntouchedRow {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string keys;
    int status;
};
class ZeroFreeUntouched : public ::testing::TestWithParam<UntouchedRow> {};

TEST_P(ZeroFreeUntouched, NothingIsCleared) {
    TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(make_image(Recipe::FLOPPY_FAT12, image, tmp));
    const std::vector<uint8_t> original = fixture::read_file(image);
    const UntouchedRow& row = GetParam();
    RunResult r = velk(image, row.args, row.env, row.keys);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_EQ(r.out.find("Zeroed free space."), std::string::npos) << r.out;
    EXPECT_TRUE(fixture::read_file(image) == original);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ZeroFreeUntouched,
    ::testing::Values(
        UntouchedRow{"demo_mode", {"-a", "-d", "--zero-free", "C:"}, {}, "", 0},
        UntouchedRow{"fat_unreadable", {"-a", "--zero-free", "C:"}, {{"VELK_FAIL_READ", "1"}}, "", 255},
        UntouchedRow{"answer_no", {"--zero-free", "C:"}, {}, "n", 255},
        UntouchedRow{"end_of_input_at_the_prompt", {"--zero-free", "C:"}, {}, "", 255}),
    [](const ::testing::TestParamInfo<UntouchedRow>& i) { return std::string(i.param.name); });

// The same run with and without --zero-free, for the cases that do write.
struct Pair {
    RunResult zero, plain;
    std::vector<uint8_t> zbytes, pbytes;
};
Pair run_both(TempDir& tmp, const std::vector<uint8_t>& original, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}, const std::string& keys = "") {
    Pair p;
    const std::string z = tmp.file("zeroed.img"), n = tmp.file("plain.img");
    EXPECT_TRUE(fixture::write_file(z, original));
    EXPECT_TRUE(fixture::write_file(n, original));
    std::vector<std::string> zargs = args;
    zargs.insert(zargs.begin(), "--zero-free");
    p.zero = velk(z, zargs, env, keys);
    p.plain = velk(n, args, env, keys);
    p.zbytes = fixture::read_file(z);
    p.pbytes = fixture::read_file(n);
    return p;
}

// Esc and "y" during the relocation: the FAT written at the end describes a
// half-done move, and only what it marks free is cleared.
TEST(ZeroFreeAbort, OnlyWhatTheFinalFatMarksFreeIsCleared) {
    TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(make_image(Recipe::FLOPPY_FAT12, image, tmp));
    const std::vector<uint8_t> original = fixture::read_file(image);
    const auto files_before = mtools_files(image, tmp, "before");

    Pair p = run_both(tmp, original, {"-a", "C:"}, {}, "\x1by");
    ASSERT_EQ(p.zero.status, 0) << p.zero.out << p.zero.err;
    ASSERT_EQ(p.plain.status, 0);
    ASSERT_NE(p.zero.err.find("Abort ? y/n "), std::string::npos);
    EXPECT_GT(free_clusters_with_data(p.pbytes), 0u);
    expect_only_free_cleared(p.pbytes, p.zbytes);
    const std::vector<uint32_t> free_after = free_clusters(p.zbytes);
    EXPECT_EQ(zero_line(p.zero.out).first, static_cast<long>(free_after.size()));
    expect_fsck_clean(tmp.file("zeroed.img"));
    EXPECT_EQ(mtools_files(tmp.file("zeroed.img"), tmp, "after"), files_before);

    // The abort left the volume other than a complete run does, so the FAT
    // that decided is really the one written at the end.
    Pair full = run_both(tmp, original, {"-a", "C:"});
    ASSERT_EQ(full.zero.status, 0);
    EXPECT_NE(free_clusters(full.zbytes), free_after);
}

// The new FAT did not reach the drive: the drive's FAT still names clusters
// that the tables call free, so nothing is cleared, and the run says so.
TEST(ZeroFreeWriteBackFailure, NothingIsClearedAndTheRunFails) {
    TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(make_image(Recipe::FLOPPY_FAT12, image, tmp));
    Pair p = run_both(tmp, fixture::read_file(image), {"-a", "C:"}, {{"VELK_FAIL_WRITE", "1"}});
    EXPECT_EQ(p.zero.status, 255);
    EXPECT_EQ(p.plain.status, 255);
    EXPECT_NE(p.zero.err.find("Warning : Free space not zeroed: the new FAT & Directories are not all on "
                              "DISK.\n"),
              std::string::npos)
        << p.zero.err;
    EXPECT_EQ(p.zero.out.find("Zeroed free space."), std::string::npos);
    EXPECT_TRUE(p.zbytes == p.pbytes);
}

// A free cluster whose sector refuses writes keeps its bytes; every other
// free cluster is still cleared, and the run does not end as a success.
TEST(ZeroFreeRefusedSector, TheRestIsClearedAndTheRunFails) {
    TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(make_image(Recipe::FLOPPY_FAT12, image, tmp));
    const std::vector<uint8_t> original = fixture::read_file(image);
    Pair first = run_both(tmp, original, {"-a", "C:"});
    ASSERT_EQ(first.plain.status, 0);
    // A free cluster after the run that still holds data, in the middle of
    // the free space.
    uint32_t victim = 0;
    for (uint32_t c : free_clusters(first.pbytes))
        if (!all_zero(first.pbytes, c)) victim = c;
    ASSERT_NE(victim, 0);
    const VolumeGeometry g = geometry_of(original);

    Pair p = run_both(tmp, original, {"-a", "C:"}, {{"VELK_FAIL_WRITE", g.cluster_range(victim)}});
    ASSERT_EQ(p.plain.status, 0) << p.plain.err;
    EXPECT_EQ(p.zero.status, 255);
    EXPECT_NE(p.zero.err.find("Warning : Can't zero 1 free clusters.\n"), std::string::npos) << p.zero.err;
    const std::vector<uint32_t> free_after = free_clusters(p.zbytes);
    EXPECT_EQ(zero_line(p.zero.out).first, static_cast<long>(free_after.size()) - 1);
    expect_only_free_cleared(p.pbytes, p.zbytes, victim);
    EXPECT_FALSE(all_zero(p.zbytes, victim));
}

}  // namespace
}  // namespace velk::e2e
