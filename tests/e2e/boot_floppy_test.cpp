// The shipped boot data file (examples/BOOT.DAT) on bootable-looking floppies
// made by mkfs.fat and mtools: the system files go first into the root, the
// rest is copied, deleted and copied again so that it is fragmented. After a
// run with -r<BOOT.DAT> the system files keep their entries, clusters and
// contents, and everything else is contiguous and packed around them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "e2e/e2e_support.h"
#include "fixture/fixture.h"

namespace velk::e2e {
namespace {

const std::string kBootDat = std::string(VELK_SOURCE_DIR) + "/examples/BOOT.DAT";

struct BootRow {
    const char* name;
    std::vector<std::pair<std::string, uint32_t>> system;  // name, size, in boot order
    // Bytes of a file copied first and deleted last, leaving free clusters in
    // front of the system files: 0 for none.
    uint32_t hole_before;
    bool moves_without;    // a run without the data file moves a system file
};

bool make_boot_floppy(const BootRow& row, const std::string& image, TempDir& tmp) {
    std::mt19937 rng(11);
    const std::string host = tmp.file("src");
    std::filesystem::create_directories(host);
    auto ok = [](const RunResult& r, const std::string& what) {
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        return r.status == 0;
    };
    auto copy = [&](const std::string& name, uint32_t size, const std::string& dir = "") {
        const std::string path = host + "/" + name;
        std::ofstream f(path, std::ios::binary);
        for (uint32_t k = 0; k < size; ++k) f.put(static_cast<char>(rng() & 0xFF));
        f.close();
        return ok(run({"mcopy", "-i", image, path, "::/" + dir + name}), "mcopy " + name);
    };
    auto del = [&](const std::string& path) { return ok(run({"mdel", "-i", image, "::/" + path}), "mdel " + path); };

    if (!ok(run({"mkfs.fat", "-C", "--invariant", "-F", "12", image, "1440"}), "mkfs.fat")) return false;
    if (row.hole_before && !copy("OLDBOOT.BIN", row.hole_before)) return false;
    for (const auto& [name, size] : row.system) {
        if (!copy(name, size)) return false;
        if (!ok(run({"mattrib", "-i", image, "+r", "+h", "+s", "::/" + name}), "mattrib")) return false;
    }
    if (!copy("COMMAND.COM", 54000)) return false;
    if (!ok(run({"mmd", "-i", image, "::/UTIL"}), "mmd")) return false;
    for (int k = 0; k < 8; ++k)
        if (!copy("F" + std::to_string(k) + ".TXT", 3000 + 4100 * k, k % 3 == 0 ? "UTIL/" : "")) return false;
    for (int k = 1; k < 8; k += 2)
        if (!del((k % 3 == 0 ? "UTIL/F" : "F") + std::to_string(k) + ".TXT")) return false;
    // These fill the holes in pieces.
    if (!copy("BIG.DAT", 90000)) return false;
    if (!copy("MORE.DAT", 30000, "UTIL/")) return false;
    // Last, so that no later copy takes its root slot ahead of the system
    // files; the hole it leaves lies in front of them.
    return !row.hole_before || del("OLDBOOT.BIN");
}

bool is_system(const BootRow& row, const std::string& path) {
    for (const auto& [name, size] : row.system)
        if (path == name) return true;
    return false;
}

class BootFloppy : public ::testing::TestWithParam<BootRow> {};

TEST_P(BootFloppy, SystemFilesStayAndTheRestIsPacked) {
    const BootRow& row = GetParam();
    TempDir tmp;
    const std::string image = tmp.file("boot.img");
    ASSERT_TRUE(make_boot_floppy(row, image, tmp));
    const std::vector<uint8_t> original = fixture::read_file(image);
    const fixture::VolumeFacts before = fixture::read_volume(original);
    ASSERT_TRUE(before.ok) << before.error;
    // The recipe fragments something, so "contiguous afterwards" means work.
    bool any_fragmented = false;
    for (const auto& f : before.files) any_fragmented |= !fixture::is_contiguous(f.chain);
    ASSERT_TRUE(any_fragmented);
    if (row.hole_before == 0) {
        ASSERT_EQ(before.find(row.system[0].first)->chain.front(), 2) << "the boot file starts the data area";
    }

    // As the README's recipe runs it, compacting the image as well.
    RunResult r = run({VELK_BINARY, "-a", "-r" + kBootDat, "--zero-free", "C:"}, {{"VELK_DRIVE_C", image}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Zeroed free space. ["), std::string::npos) << r.out;
    const fixture::VolumeFacts after = fixture::read_volume(fixture::read_file(image));
    ASSERT_TRUE(after.ok) << after.error;

    std::set<uint16_t> fixed, used;
    for (const auto& [name, size] : row.system) {
        const fixture::FileFacts* b = before.find(name);
        const fixture::FileFacts* a = after.find(name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->entry, b->entry) << name << ": all 32 bytes of the entry";
        EXPECT_EQ(a->chain, b->chain) << name;
        EXPECT_EQ(a->content, b->content) << name;
        fixed.insert(a->chain.begin(), a->chain.end());
    }
    // The system files lead the root, in boot order, once deleted slots are
    // compacted away.
    std::vector<std::string> root_order;
    for (const auto& f : after.files)
        if (f.path.find('/') == std::string::npos) root_order.push_back(f.path);
    for (size_t k = 0; k < row.system.size(); ++k) {
        ASSERT_LT(k, root_order.size());
        EXPECT_EQ(root_order[k], row.system[k].first);
    }

    ASSERT_EQ(after.files.size(), before.files.size());
    for (const auto& f : after.files) {
        used.insert(f.chain.begin(), f.chain.end());
        if (is_system(row, f.path)) continue;
        if (row.hole_before == 0) {
            EXPECT_TRUE(fixture::is_contiguous(f.chain)) << f.path << " is fragmented";
        } else {
            // Packing from cluster 2 steps over the fixed clusters, so the
            // file that reaches them goes on behind them: contiguous but for
            // the fixed clusters in between.
            for (size_t k = 1; k < f.chain.size(); ++k) {
                ASSERT_GT(f.chain[k], f.chain[k - 1]) << f.path;
                for (uint32_t c = f.chain[k - 1] + 1u; c < f.chain[k]; ++c)
                    EXPECT_TRUE(fixed.count(static_cast<uint16_t>(c))) << f.path << " has a gap at " << c;
            }
        }
        const fixture::FileFacts* b = before.find(f.path);
        ASSERT_NE(b, nullptr) << f.path;
        EXPECT_EQ(f.content, b->content) << f.path;
    }
    // Packed: no free cluster below the highest one in use.
    ASSERT_FALSE(used.empty());
    for (uint32_t c = 2; c < *used.rbegin(); ++c) EXPECT_TRUE(used.count(static_cast<uint16_t>(c))) << "hole at " << c;
    RunResult fsck = run({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;

    // Without the data file the same volume loses a system file's place,
    // where the row says so: the data file is what keeps them.
    const std::string control = tmp.file("control.img");
    ASSERT_TRUE(fixture::write_file(control, original));
    RunResult c = run({VELK_BINARY, "-a", "C:"}, {{"VELK_DRIVE_C", control}});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    const fixture::VolumeFacts moved = fixture::read_volume(fixture::read_file(control));
    bool any_moved = false;
    for (const auto& [name, size] : row.system) any_moved |= moved.find(name)->chain != before.find(name)->chain;
    EXPECT_EQ(any_moved, row.moves_without);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, BootFloppy,
    ::testing::Values(
        BootRow{"msdos_at_the_lowest_clusters", {{"IO.SYS", 40566}, {"MSDOS.SYS", 38138}}, 0, false},
        BootRow{"msdos_behind_a_deleted_file", {{"IO.SYS", 40566}, {"MSDOS.SYS", 38138}}, 20000, true},
        BootRow{"pc_dos", {{"IBMBIO.COM", 32758}, {"IBMDOS.COM", 37378}}, 9000, true},
        BootRow{"freedos", {{"KERNEL.SYS", 45815}}, 7000, true},
        BootRow{"pts_dos", {{"PTSBIO.SYS", 24000}, {"PTSDOS.SYS", 30000}}, 0, false}),
    [](const ::testing::TestParamInfo<BootRow>& i) { return std::string(i.param.name); });

// The data file itself: every line ends with a line break (a last line
// without one would be skipped), no line is longer than one read (79
// characters), and the run echoes the fixed names it read.
TEST(BootDataFile, IsReadWhole) {
    std::ifstream in(kBootDat, std::ios::binary);
    ASSERT_TRUE(in) << kBootDat;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
        start = end + 1;
    }
    TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_EQ(run({"mkfs.fat", "-C", "--invariant", image, "1440"}).status, 0);
    RunResult r = run({VELK_BINARY, "-d", "-a", "-i", "-r" + kBootDat, "C:"}, {{"VELK_DRIVE_C", image}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"IO.SYS", "MSDOS.SYS", "WINBOOT.SYS", "IBMBIO.COM", "IBMDOS.COM", "DRBIOS.SYS",
                             "DRBDOS.SYS", "DRBIO.SYS", "DRDOS.SYS", "PTSBIO.SYS", "PTSDOS.SYS", "KERNEL.SYS"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name << " not listed:\n" << r.out;
}

}  // namespace
}  // namespace velk::e2e
