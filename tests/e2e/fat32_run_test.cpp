// velk run as a user runs it on FAT32 volumes made by mkfs.fat -F 32 and
// fragmented with mtools, checked afterwards by fsck.fat, by mtools and by
// the independent FAT32 reader: every file, long name, attribute and time
// as before, no fragmented file or directory, the used clusters packed from
// cluster 2, the FSInfo free count equal to a count of the free clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>

#include "e2e/fat32_samples.h"
#include "fixture/fat32_reader.h"
#include "fixture/fixture.h"

namespace velk::e2e {
namespace {

using fixture::Fat32Facts;

RunResult velk(const std::string& image, std::vector<std::string> args, const std::string& keys = "") {
    args.insert(args.begin(), VELK_BINARY);
    return run(args, {{"VELK_DRIVE_C", image}, {"VELK_TEST_FAT32", "1"}}, keys);
}

// What mtools shows of every name, size, time and attribute.
std::string mtools_listing(const std::string& image) {
    const RunResult dir = run({"mdir", "-i", image, "-/", "-a", "::"});
    const RunResult attr = run({"mattrib", "-i", image, "-/", "::"});
    EXPECT_EQ(dir.status, 0) << dir.err;
    EXPECT_EQ(attr.status, 0) << attr.err;
    return dir.out + attr.out;
}

// fsck.fat compares every FAT copy whatever the extended flags say: a
// volume with mirroring off is judged by a copy of it whose other FATs are
// made the one in use.
void expect_fsck_clean(const std::string& image, const Fat32Facts& f, TempDir& tmp) {
    std::string judged = image;
    if (!f.mirrored()) {
        judged = tmp.file("judged.img");
        std::vector<uint8_t> bytes = fixture::read_file(image);
        const std::vector<uint8_t> active = bytes;
        const size_t copy = static_cast<size_t>(f.fat_sectors) * f.bytes_per_sector;
        const size_t from = (f.reserved + f.active_fat() * f.fat_sectors) * size_t{f.bytes_per_sector};
        for (uint32_t k = 0; k < f.fat_count; ++k) {
            const size_t to = (f.reserved + k * f.fat_sectors) * size_t{f.bytes_per_sector};
            std::copy(active.begin() + from, active.begin() + from + copy, bytes.begin() + to);
        }
        ASSERT_TRUE(fixture::write_file(judged, bytes));
    }
    const RunResult r = run({"fsck.fat", "-n", judged});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Every entry keeps its 32 bytes but the first cluster (bytes 20-21 and
// 26-27), and the long-name slots in front of it.
void expect_entries_kept(const Fat32Facts& before, const Fat32Facts& after) {
    ASSERT_EQ(before.files.size(), after.files.size());
    for (const auto& f : before.files) {
        const fixture::Fat32File* g = after.find(f.path);
        ASSERT_NE(g, nullptr) << f.path;
        std::vector<uint8_t> a = f.entry, b = g->entry;
        for (size_t at : {20, 21, 26, 27}) a[at] = b[at] = 0;
        EXPECT_EQ(a, b) << f.path;
        EXPECT_EQ(f.long_slots, g->long_slots) << f.path;
    }
}

// Every chain one run, the root's too; the used clusters one run from 2,
// unless `fixed_prefix` names files that keep their clusters.
void expect_packed(const Fat32Facts& f, const std::string& fixed_prefix) {
    EXPECT_TRUE(fixture::is_contiguous32(f.root_chain)) << "the root is fragmented";
    std::set<uint32_t> used(f.root_chain.begin(), f.root_chain.end());
    for (const auto& file : f.files) {
        const std::string name = file.path.substr(file.path.rfind('/') + 1);
        if (!fixed_prefix.empty() && name.rfind(fixed_prefix, 0) == 0) continue;
        EXPECT_TRUE(fixture::is_contiguous32(file.chain)) << file.path << " is fragmented";
        used.insert(file.chain.begin(), file.chain.end());
    }
    if (!fixed_prefix.empty()) return;
    uint32_t expect = 2;
    for (uint32_t c : used) {
        EXPECT_EQ(c, expect) << "hole before cluster " << c;
        expect = c + 1;
    }
}

// With mirroring off the copies not in use are left as they were.
void expect_other_copies_kept(const std::string& image, const Fat32Facts& f, const std::vector<uint8_t>& before) {
    const std::vector<uint8_t> now = fixture::read_file(image);
    const size_t copy = static_cast<size_t>(f.fat_sectors) * f.bytes_per_sector;
    for (uint32_t k = 0; k < f.fat_count; ++k) {
        if (k == f.active_fat()) continue;
        const size_t at = (f.reserved + k * f.fat_sectors) * size_t{f.bytes_per_sector};
        EXPECT_TRUE(std::equal(now.begin() + at, now.begin() + at + copy, before.begin() + at))
            << "FAT copy " << k + 1 << " was written";
    }
}

struct Case {
    const char* name;
    Fat32Recipe recipe;
    std::vector<std::string> args;
    std::string fixed;      // -f prefix: such files keep their clusters
    std::string preceding;  // -p prefix: such files come first
};
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class Fat32Run : public ::testing::TestWithParam<Case> {};

TEST_P(Fat32Run, EveryFileIntactContiguousAndPacked) {
    const Case& tc = GetParam();
    TempDir tmp;
    const std::string image = tmp.file("card.img");
    ASSERT_TRUE(make_fat32_sample(tc.recipe, image, tmp));
    const auto files_before = mtools_files(image, tmp, "before");
    const std::string listing_before = mtools_listing(image);
    const Fat32Facts before = fixture::read_fat32_file(image);
    ASSERT_TRUE(before.ok) << before.error;
    const std::vector<uint8_t> bytes_before = tc.recipe.mirrored ? std::vector<uint8_t>{} : fixture::read_file(image);

    std::vector<std::string> args{"-a", "C:"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    if (!tc.fixed.empty()) args.push_back("-f" + tc.fixed + "*.*");
    if (!tc.preceding.empty()) args.push_back("-p" + tc.preceding + "*.*");
    const RunResult r = velk(image, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Complete.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("velk: "), std::string::npos) << r.err;

    const Fat32Facts after = fixture::read_fat32_file(image);
    ASSERT_TRUE(after.ok) << after.error;
    expect_fsck_clean(image, after, tmp);
    EXPECT_EQ(mtools_files(image, tmp, "after"), files_before) << "a file changed";
    EXPECT_EQ(mtools_listing(image), listing_before) << "a name, size, time or attribute changed";
    expect_entries_kept(before, after);
    expect_packed(after, tc.fixed);
    EXPECT_EQ(after.lost_clusters, 0u);
    EXPECT_EQ(after.free_clusters, before.free_clusters);
    EXPECT_TRUE(after.fsinfo_valid);
    EXPECT_EQ(after.fsinfo_free, after.free_clusters) << "FSInfo's free count";
    EXPECT_TRUE(after.backup_root_matches) << "the backup boot sector names another root";
    if (after.mirrored()) EXPECT_TRUE(after.fat_copies_equal);
    else expect_other_copies_kept(image, after, bytes_before);
}

const Fat32Recipe k512{.name = "c512"};
const Fat32Recipe k4k1{.name = "c4k_one_fat", .cluster_sectors = 8, .fats = 1};
const Fat32Recipe kUnmirrored{.name = "unmirrored", .cluster_sectors = 4, .mirrored = false};
const Fat32Recipe k32k{.name = "c32k", .cluster_sectors = 64};
const Fat32Recipe k4096{.name = "s4096", .sector_bytes = 4096};

INSTANTIATE_TEST_SUITE_P(
    Volumes, Fat32Run,
    ::testing::Values(Case{"clusters_512", k512, {}, "", ""}, Case{"clusters_4k_one_fat", k4k1, {}, "", ""},
                      Case{"unmirrored", kUnmirrored, {}, "", ""}, Case{"clusters_32k", k32k, {}, "", ""},
                      Case{"sectors_4096", k4096, {}, "", ""}, Case{"high_speed", k512, {"-h"}, "", ""},
                      Case{"safety", k4k1, {"-s"}, "", ""}, Case{"verify", k4k1, {"-v"}, "", ""},
                      Case{"entry_order", k512, {"-e"}, "", ""}, Case{"fixed_and_preceding", k512, {}, "B", "S"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fat32Demo, WritesNothingAndPlansTheMoves) {
    TempDir tmp;
    const std::string image = tmp.file("card.img");
    ASSERT_TRUE(make_fat32_sample(k512, image, tmp));
    const std::vector<uint8_t> before = fixture::read_file(image);
    const RunResult r = velk(image, {"-a", "-d", "C:"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Complete.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("move  "), std::string::npos) << r.out;
    EXPECT_EQ(fixture::read_file(image), before);
}

}  // namespace
}  // namespace velk::e2e
