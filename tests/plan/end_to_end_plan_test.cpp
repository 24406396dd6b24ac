// Whole runs over in-memory drives: -a -h on fragmented volumes leaves them
// sound and packed without touching what the sweep keeps; damaged volumes
// are refused with their message and not written at all.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "driver/driver.h"
#include "fixture/fixture.h"
#include "fixture/peer_checks.h"
#include "fixture/real_tools.h"
#include "plan/loaded_run.h"
#include "plan/plan_volume.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

namespace peers = fixture::peers;

// Runs the program on one image held in memory as drive 2, which is C: when A: is 0. The fake
// platform stays in the struct, so a test can look at console text, bytes and sector accesses
// after the run.
struct DriveRun {
    explicit DriveRun(std::vector<uint8_t> image) {
        test::MemoryDrive& d = fp.dos.drives[2];
        // The sector size is read from the little-endian word at offset 11 (bytes 00 02 give 512).
        // It must be read before the move below, which takes the bytes out of `image`.
        d.sector_size = static_cast<uint16_t>(image[11] | (image[12] << 8));
        d.bytes = std::move(image);
    }
    int velk(std::vector<std::string> args) {
        args.insert(args.begin(), "velk");
        return velk_main(fp.platform, args);
    }
    std::vector<uint8_t>& bytes() { return fp.dos.drives[2].bytes; }
    test::FakePlatform fp;
};

// First sector of cluster 2: reserved sectors, then all FAT copies, then the root directory
// rounded up to whole sectors. With 1 reserved sector, 2 FATs of 9 and 224 root entries at 512
// bytes it is 1 + 18 + 14 = 33. The 16-bit fields at 17 and 22 limit it to FAT12 and FAT16.
uint32_t data_start(const std::vector<uint8_t>& b) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
    const uint32_t bps = u16(11);
    return u16(14) + b[16] * u16(22) + (u16(17) * 32 + bps - 1) / bps;
}

using test::seeded;

// mkfs.fat and mtools: files copied, every other one deleted, larger ones
// copied into the holes so that they fragment.
std::vector<uint8_t> mtools_fragmented() {
    peers::TempDir dir;
    const std::string img = dir.file("v.img"), src = dir.file("s");
    // With set -e the first failing command ends the shell, so the single status check below
    // covers every step.
    std::string sh = "set -e; export MTOOLS_SKIP_CHECK=1; mkfs.fat -C --invariant -F 12 " + img + " 1440; ";
    for (int k = 0; k < 10; ++k)
        sh += "head -c " + std::to_string(700 * (k + 1)) + " /dev/urandom > " + src + "; mcopy -i " + img +
              " " + src + " ::/F" + std::to_string(k) + ".DAT; ";
    for (int k = 1; k < 10; k += 2) sh += "mdel -i " + img + " ::/F" + std::to_string(k) + ".DAT; ";
    // At 512-byte clusters the largest hole between remaining files is the 11 clusters of F7 (5600
    // bytes), while BIG.DAT needs 59, so no such hole can hold it whole.
    sh += "mmd -i " + img + " ::/SUB; head -c 30000 /dev/urandom > " + src + "; mcopy -i " + img + " " + src +
          " ::/SUB/BIG.DAT; ";
    EXPECT_EQ(peers::run(sh).status, 0);
    return fixture::read_file(img);
}

struct HighSpeedCase {
    const char* what;
    // A function rather than an image, so that the tools run inside the test and not while the
    // static table is being initialised.
    std::function<std::vector<uint8_t>()> make;
};
void PrintTo(const HighSpeedCase& c, std::ostream* os) { *os << c.what; }

const HighSpeedCase kHighSpeed[] = {
    {"mtools FAT12 floppy", mtools_fragmented},
    {"fixture FAT12 seed 3", [] { return seeded(3, false); }},
    {"fixture FAT16 seed 4", [] { return seeded(4, true); }},
};

class HighSpeedRun : public ::testing::TestWithParam<HighSpeedCase> {};

// The plan is computed first on its own copy of the image to learn which sectors must stay alone;
// a separate full run is then checked against that and against the files as they were before.
TEST_P(HighSpeedRun, LeavesASoundPackedVolumeAndKeptFilesUntouched) {
    const std::vector<uint8_t> image = GetParam().make();
    ASSERT_FALSE(image.empty());
    const fixture::VolumeFacts before = fixture::read_volume(image);
    ASSERT_TRUE(before.ok) << before.error;

    // The clusters the plan keeps in place, for files that keep all of theirs.
    test::LoadedRun plan(image, true, test::Mode::high_speed);
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.rc, 0);
    const RunContext& pc = plan.run.ctx;
    std::set<uint32_t> kept_sectors;
    size_t kept_files = 0;
    // Sec_Clu is one less than the number of sectors in a cluster, hence the + 1.
    const uint32_t spc = pc.dpb.Sec_Clu + 1u;
    for (const fixture::FileFacts& f : before.files) {
        // An empty chain would pass the loop below with `kept` still true and be counted as a kept
        // file without adding a sector.
        if (f.is_dir || f.chain.empty()) continue;
        bool kept = true;
        // One cluster with another destination drops the whole file, since its other sectors may
        // then be accessed too.
        for (uint16_t c : f.chain) kept = kept && pc.tbl.dest_tbl[c] == c;
        if (!kept) continue;
        ++kept_files;
        for (uint16_t c : f.chain)
            for (uint32_t s = 0; s < spc; ++s) kept_sectors.insert(data_start(image) + (c - 2u) * spc + s);
    }
    // Without a kept file the sector checks further down would pass having compared nothing.
    EXPECT_GT(kept_files, 0u);

    DriveRun r(image);
    ASSERT_EQ(r.velk({"-a", "-h", "C:"}), 0) << r.fp.console.out_text << r.fp.console.err_text;
    const std::string bar = "Analyzing ... " + std::string(pc.tbl.bar_width, 'O') + "\n";
    EXPECT_NE(r.fp.console.err_text.find(bar), std::string::npos);

    const test::MemoryDrive& d = r.fp.dos.drives[2];
    // Access counts are checked rather than contents, so reading a kept sector and writing the
    // same bytes back also fails.
    for (uint32_t s : kept_sectors) {
        EXPECT_EQ(d.reads.count(s), 0u) << "kept sector " << s << " read";
        EXPECT_EQ(d.writes.count(s), 0u) << "kept sector " << s << " written";
    }

    peers::TempDir dir;
    const std::string path = dir.file("after.img");
    ASSERT_TRUE(fixture::write_file(path, r.bytes()));
    const fixture::VolumeFacts after = peers::expect_sound(path);
    ASSERT_TRUE(after.ok);
    std::set<uint16_t> used;
    for (const fixture::FileFacts& f : after.files) {
        EXPECT_TRUE(fixture::is_contiguous(f.chain)) << f.path;
        used.insert(f.chain.begin(), f.chain.end());
        const fixture::FileFacts* old = before.find(f.path);
        ASSERT_NE(old, nullptr) << f.path;
        EXPECT_EQ(f.content, old->content) << f.path;
        EXPECT_EQ(f.size, old->size) << f.path;
    }
    // Each file found afterwards was looked up by path in the old volume; equal counts then show
    // that none went missing.
    EXPECT_EQ(after.files.size(), before.files.size());
    if (!used.empty()) {
        EXPECT_EQ(*used.begin(), 2);
        // The set is sorted and free of duplicates, so starting at 2 and ending at size + 1 leaves
        // no room for a gap: {2, 3, 4} ends at 4 = 3 + 1, while {2, 3, 5} ends at 5.
        EXPECT_EQ(*used.rbegin(), used.size() + 1) << "packed from cluster 2";
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, HighSpeedRun, ::testing::ValuesIn(kHighSpeed), test::RowName());

// A volume with a subdirectory holding a subdirectory, for the damage rows.
struct Damaged {
    std::vector<uint8_t> image;
    // Clusters of each path in chain order, from which the damage functions pick the entry to
    // overwrite.
    std::map<std::string, std::vector<uint16_t>> chains;
};
Damaged tree() {
    fixture::Builder b(fixture::Geometry{});
    b.add_file("A.TXT", peers::pattern(1, 1500));
    b.add_dir("SUB");
    b.add_dir("SUB/IN");
    b.add_file("SUB/IN/B.TXT", peers::pattern(2, 700));
    b.add_file("C.TXT", peers::pattern(3, 2000));
    Damaged d{b.build(), b.chains()};
    EXPECT_FALSE(d.image.empty()) << b.error();
    return d;
}

// Overwrites entry n in every FAT copy, so the copies still agree and only the chain is wrong. The
// first copy is taken to begin at sector 1, which needs a volume with one reserved sector.
void set_fat12(std::vector<uint8_t>& img, uint16_t n, uint16_t v) {
    const uint32_t bps = img[11] | (img[12] << 8);
    const uint32_t spf = img[22] | (img[23] << 8);
    for (uint32_t copy = 0; copy < img[16]; ++copy) {
        uint8_t* f = img.data() + (1 + copy * spf) * bps;
        // Two 12-bit entries share three bytes, and the nibble of the neighbour must survive.
        // Entry 2000 starts at byte 3000 and keeps the high nibble of byte 3001; entry 5 starts in
        // the high nibble of byte 7 and keeps its low one.
        const uint32_t at = 3u * (n / 2);
        if (n % 2 == 0) {
            f[at] = static_cast<uint8_t>(v);
            f[at + 1] = static_cast<uint8_t>((f[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
        } else {
            f[at + 1] = static_cast<uint8_t>((f[at + 1] & 0x0F) | ((v & 0x0F) << 4));
            f[at + 2] = static_cast<uint8_t>(v >> 4);
        }
    }
}

struct RefusalCase {
    const char* what;
    std::vector<std::string> args;
    std::function<void(Damaged&)> damage;
    std::string message;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

// Cluster 2000 lies far beyond the few small files of the tree, so marking it as a chain end makes
// a cluster in use that no entry leads to. Each mode reports that with its own message.
const RefusalCase kRefusals[] = {
    {"cross-linked chains", {"-a", "C:"},
     [](Damaged& d) { set_fat12(d.image, d.chains["C.TXT"][0], d.chains["A.TXT"][1]); },
     "\nDuplicate " + std::to_string(0) + "\n"},  // filled in by the test
    {"lost cluster", {"-a", "C:"}, [](Damaged& d) { set_fat12(d.image, 2000, 0x0FFF); },
     "\nIrregal FAT chain.\n"},
    {"lost cluster in entry order", {"-a", "-e", "C:"}, [](Damaged& d) { set_fat12(d.image, 2000, 0x0FFF); },
     "\nMissing cluster exists.\n"},
    {"lost cluster in high speed", {"-a", "-h", "C:"}, [](Damaged& d) { set_fat12(d.image, 2000, 0x0FFF); },
     "\nMovable cluster is not found .\n"},
    {"directory's dot entry naming another cluster", {"-a", "C:"},
     [](Damaged& d) {
         const uint16_t c = d.chains["SUB"][0];
         // The "." entry is the first in SUB's first cluster, and offset 26 of an entry holds its
         // start cluster. The factor 512 and the bare c - 2 hold for clusters of one 512-byte
         // sector.
         const size_t at = static_cast<size_t>(data_start(d.image) + (c - 2u)) * 512 + 26;
         d.image[at] = 0x40;  // cluster 0x40, free
         d.image[at + 1] = 0;
     },
     "\nIrregal directory entry exists.\n"},
    {"directory's dot entry naming another cluster in high speed", {"-a", "-h", "C:"},
     [](Damaged& d) {
         const uint16_t c = d.chains["SUB"][0];
         const size_t at = static_cast<size_t>(data_start(d.image) + (c - 2u)) * 512 + 26;
         d.image[at] = 0x40;
         d.image[at + 1] = 0;
     },
     "\nIrregal directory entry exists.\n"},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, PrintsTheMessageAndLeavesTheImageUnchanged) {
    const RefusalCase& c = GetParam();
    Damaged d = tree();
    ASSERT_FALSE(d.image.empty());
    c.damage(d);
    std::string message = c.message;
    // The shared cluster is known only once the tree is built, so the row carries 0 and the number
    // is put in here: the second cluster of A.TXT, to which C.TXT's first one was linked.
    if (message == "\nDuplicate 0\n") message = "\nDuplicate " + std::to_string(d.chains["A.TXT"][1]) + "\n";
    // Copied after the damage is done, since the run must leave the damaged image as it found it.
    const std::vector<uint8_t> before = d.image;
    DriveRun r(d.image);
    EXPECT_EQ(r.velk(c.args), 255);
    const std::string& out = r.fp.console.out_text;
    EXPECT_NE(out.find(message), std::string::npos) << out;
    const std::string& err = r.fp.console.err_text;
    const std::string tail = "\nError : Check FAT & Directory.\nProgram abort.\n";
    // The sizes are unsigned, so a shorter text would wrap the subtraction below; ASSERT stops the
    // test before that.
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    EXPECT_TRUE(r.bytes() == before) << "the image must stay byte for byte";
    // Equal bytes alone would miss a sector rewritten with its old contents.
    EXPECT_TRUE(r.fp.dos.drives[2].writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Damage, Refusal, ::testing::ValuesIn(kRefusals), test::RowName());

TEST(SoundRun, DrawsTheHeaderAndAFullBar) {
    Damaged d = tree();
    DriveRun r(d.image);
    ASSERT_EQ(r.velk({"-a", "-d", "C:"}), 0) << r.fp.console.out_text;
    // The 14 spaces match the length of "Analyzing ... ", so after the carriage return the 20 O's
    // land exactly on the 20 underscores.
    const std::string expected = std::string(14, ' ') + std::string(20, '_') + "\rAnalyzing ... " +
                                 std::string(20, 'O') + "\n";
    EXPECT_NE(r.fp.console.err_text.find(expected), std::string::npos) << r.fp.console.err_text;
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// -h has no fixed, preceding or entry order: refused before the drive is read.
TEST(HighSpeedConflict, RefusesFixedPrecedingAndEntryOrder) {
    // Each option gets a fresh drive, so the access records start empty; no reads at all shows
    // that the refusal comes from the options and not from the volume.
    for (const char* other : {"-fA.TXT", "-pA.TXT", "-e"}) {
        Damaged d = tree();
        DriveRun r(d.image);
        EXPECT_EQ(r.velk({"-a", "-h", other, "C:"}), 255) << other;
        EXPECT_NE(r.fp.console.err_text.find("Error : Irregal options.\n"), std::string::npos) << other;
        EXPECT_TRUE(r.fp.dos.drives[2].reads.empty()) << other;
        EXPECT_TRUE(r.fp.dos.drives[2].writes.empty()) << other;
    }
}

}  // namespace
}  // namespace velk
