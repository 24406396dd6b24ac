// velk run as a user runs it, on volumes fragmented by real tools, checked
// afterwards by real tools (fsck.fat, mtools) and by an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <set>

#include "e2e/e2e_support.h"
#include "e2e/images.h"
#include "fixture/fixture.h"

namespace velk::e2e {
namespace {

using fixture::VolumeFacts;

// Callers name the volume as C: in `args`; the VELK_DRIVE_C entry set here ties that drive to the
// image. `args` and `env` are taken by value, so adding to them leaves the caller's own lists as
// they were, and a caller's VELK_DRIVE_C would be overwritten.
RunResult velk(const std::string& image, std::vector<std::string> args,
               std::map<std::string, std::string> env = {}, const std::string& keys = "") {
    args.insert(args.begin(), VELK_BINARY);
    env["VELK_DRIVE_C"] = image;
    return run(args, env, keys);
}

// "move  %u clusters / not move %u clusters": the two numbers, or -1, -1.
std::pair<long, long> count_line(const std::string& out) {
    std::smatch m;
    // The line is matched down to its double space and newline, and the first such line in the
    // output counts. Since real counts cannot be negative, -1 tells a missing line from a run that
    // moved 0 clusters.
    static const std::regex re("move  ([0-9]+) clusters / not move ([0-9]+) clusters\n");
    if (!std::regex_search(out, m, re)) return {-1, -1};
    return {std::stol(m[1]), std::stol(m[2])};
}

// With -n fsck.fat only reports and writes nothing, so the image read after this check is still
// exactly what velk left.
void expect_fsck_clean(const std::string& image) {
    RunResult r = run({"fsck.fat", "-n", image});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Only the last path component is compared, so a file in a subdirectory matches as one in the root
// does: "SUB/B10.DAT" matches "B10". An empty prefix matches every path, which is why callers test
// for an empty pattern first.
bool matches(const std::string& path, const std::string& prefix) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.rfind(prefix, 0) == 0;
}

// Entries keep all 32 bytes but the first cluster.
void expect_entries_kept(const VolumeFacts& before, const VolumeFacts& after) {
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_EQ(before.files.size(), after.files.size());
    for (const auto& f : before.files) {
        const fixture::FileFacts* g = after.find(f.path);
        ASSERT_NE(g, nullptr) << f.path;
        auto a = f.entry, b = g->entry;
        ASSERT_EQ(a.size(), 32u);
        ASSERT_EQ(b.size(), 32u);
        // Offsets 26 and 27 hold the first cluster, which changes when a file moves. Zeroing them
        // in both copies leaves name, attributes, times and size to be compared; the size checks
        // above keep these indexes in range.
        a[26] = a[27] = b[26] = b[27] = 0;
        EXPECT_EQ(a, b) << f.path;
    }
}

struct Shape {
    bool contiguous = true;  // every chain one run
    bool packed = true;      // used clusters one run from 2, bad ones aside
};

// Files matching `fixed_prefix` are excused from being contiguous, since a file that may not move
// keeps whatever pieces it had. Their clusters still go into `used`, as do those of directories.
void expect_shape(const VolumeFacts& v, Shape want, const std::string& fixed_prefix = "") {
    std::set<uint16_t> used;
    for (const auto& f : v.files) {
        for (uint16_t c : f.chain) used.insert(c);
        if (want.contiguous && (fixed_prefix.empty() || !matches(f.path, fixed_prefix))) {
            EXPECT_TRUE(fixture::is_contiguous(f.chain)) << f.path << " is fragmented";
        }
    }
    if (!want.packed) return;
    // The FAT's mark for a bad cluster, in its 16-bit or 12-bit form. Such a cluster can hold no
    // data, so a gap made of them is no hole.
    const uint16_t bad = v.fat16 ? 0xFFF7 : 0x0FF7;
    uint32_t expect = 2;
    // The set hands out clusters in ascending order, which this walk relies on. With 2, 3 and 5
    // used and 4 marked bad, `expect` goes 2, 3, 4, skips to 5 and matches. Were 4 merely free, 5
    // would be reported once, and the walk would go on from 6.
    for (uint16_t c : used) {
        while (expect < c && v.fat[expect] == bad) ++expect;
        EXPECT_EQ(c, expect) << "hole before cluster " << c;
        expect = c + 1u;
    }
}

struct Case {
    const char* name;
    Recipe recipe;
    std::vector<std::string> args;
    std::string fixed;      // -f prefix pattern: such files keep their clusters
    std::string preceding;  // -p prefix pattern: such files come first
};
// GoogleTest prints a parameter through this operator, so a failure shows the case's name rather
// than a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class Defragment : public ::testing::TestWithParam<Case> {};

TEST_P(Defragment, EveryFileIntactContiguousAndPacked) {
    const Case& tc = GetParam();
    TempDir tmp;
    const std::string image = tmp.file("vol.img");
    ASSERT_TRUE(make_image(tc.recipe, image, tmp));
    // Contents are taken through mtools before the run and serve as the reference for both later
    // runs; `before` holds the on-disk facts, such as chains and raw entries, that mtools does not
    // show.
    const auto files_before = mtools_files(image, tmp, "before");
    const VolumeFacts before = fixture::read_volume(fixture::read_file(image));
    ASSERT_TRUE(before.ok) << before.error;
    if (tc.recipe != Recipe::FIXTURE_FAT12 && tc.recipe != Recipe::FIXTURE_FAT16) {
        EXPECT_GT(before.deleted_slots, 0u) << "the sample has deleted slots to compact";
    }
    // Without a fragmented chain at the start, the contiguity check after the run would pass even
    // if velk had done nothing.
    int fragmented = 0;
    for (const auto& f : before.files) fragmented += !fixture::is_contiguous(f.chain);
    ASSERT_GT(fragmented, 0) << "the sample must be fragmented";

    std::vector<std::string> args{"-a", "C:"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    // The case holds only the prefix; the switch gets a wildcard added, so "B10" becomes -fB10*.*,
    // and the same prefix later goes to `matches` to find the files meant.
    if (!tc.fixed.empty()) args.push_back("-f" + tc.fixed + "*.*");
    if (!tc.preceding.empty()) args.push_back("-p" + tc.preceding + "*.*");
    RunResult r = velk(image, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Complete.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_GT(count_line(r.out).first, 0) << r.out;

    expect_fsck_clean(image);
    EXPECT_EQ(mtools_files(image, tmp, "after"), files_before) << "a file changed";
    const VolumeFacts after = fixture::read_volume(fixture::read_file(image));
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.deleted_slots, 0u);
    EXPECT_TRUE(after.fat_copies_equal);
    expect_entries_kept(before, after);
    // Packing is demanded only when no file is fixed: a file that keeps its clusters can leave
    // holes below it that the others do not fill.
    expect_shape(after, {true, tc.fixed.empty()}, tc.fixed);
    if (!tc.fixed.empty()) {
        for (const auto& f : before.files)
            if (matches(f.path, tc.fixed)) {
                EXPECT_EQ(after.find(f.path)->chain, f.chain) << f.path;
            }
    }
    if (!tc.preceding.empty()) {
        // Every preceding file lies below every other file.
        uint16_t hi_pre = 0, lo_other = 0xFFFF;
        // The last cluster of a chain stands for its highest and the first for its lowest, which
        // holds because `expect_shape` has required contiguous chains. Empty files have no cluster
        // to compare and are skipped; directories count on neither side.
        for (const auto& f : after.files) {
            if (f.chain.empty()) continue;
            if (!f.is_dir && matches(f.path, tc.preceding))
                hi_pre = std::max(hi_pre, f.chain.back());
            else if (!f.is_dir)
                lo_other = std::min(lo_other, f.chain.front());
        }
        EXPECT_LT(hi_pre, lo_other);
    }

    // Two passes: a second run in the same mode has nothing left to do.
    std::vector<std::string> again{"-a", "C:"};
    // Only switches that decide the layout are repeated, because a different layout would give the
    // second run real work. From -a C: -v -s25 just -a C: is left, while -e, -h, -f and -p stay.
    for (auto& a : args)
        if (a == "-e" || a == "-h" || a.rfind("-f", 0) == 0 || a.rfind("-p", 0) == 0) again.push_back(a);
    RunResult r2 = velk(image, again);
    ASSERT_EQ(r2.status, 0) << r2.out << r2.err;
    EXPECT_EQ(count_line(r2.out).first, 0) << r2.out;
    expect_fsck_clean(image);
    EXPECT_EQ(mtools_files(image, tmp, "again"), files_before);
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Volumes, Defragment,
    ::testing::Values(
        Case{"floppy_fat12", Recipe::FLOPPY_FAT12, {}, "", ""},
        Case{"floppy_fat12_entry_order", Recipe::FLOPPY_FAT12, {"-e"}, "", ""},
        Case{"floppy_fat12_verify", Recipe::FLOPPY_FAT12, {"-v"}, "", ""},
        Case{"floppy_fat12_safety", Recipe::FLOPPY_FAT12, {"-s"}, "", ""},
        Case{"floppy_fat12_safety_step", Recipe::FLOPPY_FAT12, {"-s10"}, "", ""},
        Case{"floppy_fat12_high_speed", Recipe::FLOPPY_FAT12, {"-h"}, "", ""},
        Case{"floppy_fat12_fixed", Recipe::FLOPPY_FAT12, {}, "B10", ""},
        Case{"floppy_fat12_preceding", Recipe::FLOPPY_FAT12, {}, "", "S"},
        Case{"fat12_4k_clusters", Recipe::FAT12_4K, {}, "", ""},
        Case{"fat16_512_clusters", Recipe::FAT16_512, {}, "", ""},
        Case{"fat16_512_entry_order", Recipe::FAT16_512, {"-e"}, "", ""},
        Case{"fat16_512_high_speed", Recipe::FAT16_512, {"-h"}, "", ""},
        Case{"fat16_2k_clusters", Recipe::FAT16_2K, {}, "", ""},
        Case{"fat16_2k_verify_safety", Recipe::FAT16_2K, {"-v", "-s25"}, "", ""},
        Case{"fixture_fat12", Recipe::FIXTURE_FAT12, {}, "", ""},
        Case{"fixture_fat16_high_speed", Recipe::FIXTURE_FAT16, {"-h"}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoMode, LeavesTheImageByteIdenticalWithTheSameCountLine) {
    TempDir tmp;
    const std::string image = tmp.file("vol.img");
    ASSERT_TRUE(make_image(Recipe::FLOPPY_FAT12, image, tmp));
    const auto bytes = fixture::read_file(image);
    // The demo has to come first: it leaves the image unchanged, so the real run starts from the
    // same bytes and the two count lines can be compared.
    RunResult demo = velk(image, {"-a", "-d", "C:"});
    ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
    EXPECT_EQ(fixture::read_file(image), bytes);
    EXPECT_EQ(demo.out.find("Write (new)FAT"), std::string::npos);
    RunResult real = velk(image, {"-a", "C:"});
    ASSERT_EQ(real.status, 0) << real.out << real.err;
    // This also rules out that the two lines agree below merely because both are missing and read
    // as -1.
    EXPECT_GT(count_line(real.out).first, 0);
    EXPECT_EQ(count_line(demo.out), count_line(real.out));
}

// A volume, its files as mtools reads them, and its facts before the run.
struct Prepared {
    // Members are initialised in the order they are declared, and `image` calls `tmp.file`, so
    // `tmp` must stay above it.
    TempDir tmp;
    std::string image = tmp.file("vol.img");
    std::map<std::string, std::vector<uint8_t>> files;
    VolumeFacts facts;
    VolumeGeometry geo;
    uint16_t highest_used = 0;  // surely moves: the volume has holes below it

    // A constructor cannot use ASSERT macros, which return from the function on failure, so a
    // failed image is recorded with EXPECT and the rest still runs.
    explicit Prepared(Recipe recipe = Recipe::FLOPPY_FAT12) {
        EXPECT_TRUE(make_image(recipe, image, tmp));
        files = mtools_files(image, tmp, "before");
        auto bytes = fixture::read_file(image);
        facts = fixture::read_volume(bytes);
        geo = geometry_of(bytes);
        for (const auto& f : facts.files)
            for (uint16_t c : f.chain) highest_used = std::max(highest_used, c);
    }
    // A cluster well inside the area the files are packed into.
    uint16_t packed_middle() const {
        size_t used = 0;
        for (const auto& f : facts.files) used += f.chain.size();
        // Clusters are numbered from 2, so 100 used clusters pack into 2 to 101 and the result is
        // 52. Directories are counted too, as they take up clusters like files.
        return static_cast<uint16_t>(2 + used / 2);
    }
    // The pointer refers into `facts.files` and lasts as long as this object; a cluster in no
    // chain gives nullptr.
    const fixture::FileFacts* owner_of(uint16_t c) const {
        for (const auto& f : facts.files)
            if (std::find(f.chain.begin(), f.chain.end(), c) != f.chain.end()) return &f;
        return nullptr;
    }
};

struct FaultCase {
    const char* name;
    const char* setting;        // VELK_FAIL_WRITE and the like
    bool at_destination;        // the fault is on a packed-area cluster, else on a moving one
    std::vector<std::string> args;
    std::vector<std::string> warnings;  // with %u for the faulty cluster
    bool replaced;              // "Move data" and a bad cluster in the new FAT
    bool all_files_intact;
};
std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

// Only the first %u is replaced, and text without one is returned as it is, so a warning such as
// "Missing data , cluster no. " is matched just up to its number.
std::string with_cluster(std::string text, uint16_t c) {
    auto p = text.find("%u");
    if (p != std::string::npos) text.replace(p, 2, std::to_string(c));
    return text;
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, RunCompletesAndNoOtherByteIsLost) {
    const FaultCase& fc = GetParam();
    Prepared p;
    // A write fault is put where packed data has to go, a read fault on a cluster that has to be
    // moved away; elsewhere the run might never touch the faulty cluster.
    const uint16_t c = fc.at_destination ? p.packed_middle() : p.highest_used;
    std::vector<std::string> args{"-a", "C:"};
    args.insert(args.end(), fc.args.begin(), fc.args.end());
    RunResult r = velk(p.image, args, {{fc.setting, p.geo.cluster_range(c)}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Complete.\n"), std::string::npos);
    for (const auto& w : fc.warnings) EXPECT_NE(r.err.find(with_cluster(w, c)), std::string::npos) << w << "\n" << r.err;
    expect_fsck_clean(p.image);
    const VolumeFacts after = fixture::read_volume(fixture::read_file(p.image));
    ASSERT_TRUE(after.ok) << after.error;
    if (fc.replaced) {
        EXPECT_NE(r.err.find("Move data, cluster no. " + std::to_string(c) + " -> "), std::string::npos) << r.err;
        // The bad mark in the new FAT keeps the faulty cluster from being handed out again, and
        // its data must have gone to another one.
        EXPECT_EQ(after.fat[c], after.fat16 ? 0xFFF7 : 0x0FF7);
    }
    auto now = mtools_files(p.image, p.tmp, "after");
    if (fc.all_files_intact) {
        EXPECT_EQ(now, p.files);
    } else {
        // Only the file that held the unreadable cluster differs.
        const fixture::FileFacts* hit = p.owner_of(c);
        ASSERT_NE(hit, nullptr);
        int differing = 0;
        // Indexing `now` yields empty content for a path that is gone, so a lost file that had
        // data counts as differing as well. `now` is not const because this lookup may insert.
        for (auto& [path, bytes] : p.files) differing += now[path] != bytes;
        EXPECT_LE(differing, 1);
        EXPECT_EQ(now.size(), p.files.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    ::testing::Values(
        FaultCase{"unwritable_destination", "VELK_FAIL_WRITE", true, {},
                  {"Warning : Can't write Cluster no.%u\n"}, true, true},
        FaultCase{"unwritable_destination_verified", "VELK_FAIL_WRITE", true, {"-v"},
                  {"Warning : Retry over in writing Cluster no. %u\n"}, true, true},
        FaultCase{"lost_write_caught_by_verify", "VELK_LOST_WRITE", true, {"-v"},
                  {"Warning : Retry over in writing Cluster no. %u\n"}, true, true},
        FaultCase{"unreadable_cluster", "VELK_FAIL_READ", false, {},
                  {"Warning : Can't read  Cluster no. %u\n", "Missing data , cluster no. "}, false,
                  false},
        FaultCase{"flaky_read_verified", "VELK_FLAKY_READ", false, {"-v"},
                  {"Warning : Retry over in reading Cluster no. %u\n", "Broken data , cluster no. "},
                  false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct AbortCase {
    const char* name;
    // In "\x1by" the hex escape ends before y, which is no hex digit, so the keys are ESC and then
    // the y that confirms the abort. In the second case x, y and z are read first, which puts the
    // ESC at a later path.
    std::string keys;
};
std::ostream& operator<<(std::ostream& os, const AbortCase& c) { return os << c.name; }
class EscThenYes : public ::testing::TestWithParam<AbortCase> {};

TEST_P(EscThenYes, StopsBetweenPathsWithAConsistentVolume) {
    Prepared p;
    RunResult r = velk(p.image, {"-a", "C:"}, {}, GetParam().keys);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Abort ? y/n Y\n"), std::string::npos) << r.err;
    // The missing 100 % shows that the run really stopped early; the count line and the FAT write
    // are still expected, since what was moved by then must be recorded on the disk.
    EXPECT_EQ(r.err.find("100 % done"), std::string::npos) << r.err;
    EXPECT_NE(count_line(r.out).first, -1) << r.out;
    EXPECT_NE(r.out.find("Write (new)FAT & Directories to DISK."), std::string::npos);
    expect_fsck_clean(p.image);
    EXPECT_EQ(mtools_files(p.image, p.tmp, "after"), p.files);
    // And the rest can be done afterwards.
    RunResult r2 = velk(p.image, {"-a", "C:"});
    ASSERT_EQ(r2.status, 0);
    expect_fsck_clean(p.image);
    EXPECT_EQ(mtools_files(p.image, p.tmp, "final"), p.files);
    expect_shape(fixture::read_volume(fixture::read_file(p.image)), {});
}

INSTANTIATE_TEST_SUITE_P(Cases, EscThenYes,
                         ::testing::Values(AbortCase{"after_the_first_path", "\x1by"},
                                           AbortCase{"after_a_later_path", "xyz\x1by"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Confirmation, AnswerNoOrEndOfInputWritesNothing) {
    Prepared p;
    const auto bytes = fixture::read_file(p.image);
    // The image is read once before the loop because each refusal must leave it unchanged for the
    // next. The empty string is input that ends at once, and "q" is a key that is neither answer,
    // followed by the end of input.
    for (const std::string keys : {"n", "", "q"}) {
        RunResult r = velk(p.image, {"C:"}, {}, keys);
        EXPECT_EQ(r.status, 255) << keys;
        EXPECT_NE(r.err.find("Start O.K.  y/n ? "), std::string::npos);
        EXPECT_NE(r.err.find("Program abort.\n"), std::string::npos);
        EXPECT_EQ(fixture::read_file(p.image), bytes);
    }
    // Here x is passed over and the y after it starts the run, so a wrong key alone does not
    // decide the question.
    RunResult yes = velk(p.image, {"C:"}, {}, "xy");
    EXPECT_EQ(yes.status, 0) << yes.err;
    expect_fsck_clean(p.image);
    EXPECT_EQ(mtools_files(p.image, p.tmp, "after"), p.files);
}

}  // namespace
}  // namespace velk::e2e
