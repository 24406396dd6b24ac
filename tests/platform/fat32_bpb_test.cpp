// The FAT32 boot sector as mkfs.fat writes it and minfo and fsck.fat read
// it, its hostile variants, and the FAT12/FAT16 kinds beside it.
#include <gtest/gtest.h>

#include <functional>

#include "dos_standins/dpb_builder.h"
#include "platform/bpb.h"
#include "support/fat32_images.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// Stores the low byte first, as the boot sector's fields are laid out; bits above the sixteenth
// are dropped.
void set16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
uint64_t file_size(const std::string& path) { return std::filesystem::file_size(path); }

class Fat32Bpb : public ::testing::TestWithParam<Fat32Geometry> {};

// Checks read_bpb against two independent readers of the same image, minfo for the fields and
// fsck.fat for the cluster count, and then checks that both DOS blocks built from the sector agree
// with those facts.
TEST_P(Fat32Bpb, ReadsWhatTheFormatterWrote) {
    const Fat32Geometry g = GetParam();
    ScratchDir dir;
    const std::string img = dir / "f32.img";
    ASSERT_TRUE(make_fat32_image(img, g));
    const std::vector<uint8_t> boot = read_bytes(img, 0, 512);
    BpbFacts f;
    std::string why;
    ASSERT_TRUE(read_bpb(boot.data(), file_size(img), f, why)) << why;
    // Not const, because operator[] is used for the lookups: a label that minfo did not print
    // reads as 0, so a nonzero field fails its comparison instead of throwing.
    std::map<std::string, uint64_t> m = minfo_numbers(img);
    uint32_t used = 0, total = 0;
    ASSERT_TRUE(fsck_clusters(fsck_fat(img), used, total));

    EXPECT_EQ(f.kind, FatKind::fat32);
    EXPECT_EQ(f.bytes_per_sector, m["sector size"]);
    EXPECT_EQ(f.bytes_per_sector, g.sector_bytes);
    EXPECT_EQ(f.sectors_per_cluster, m["cluster size"]);
    EXPECT_EQ(f.reserved_sectors, m["reserved (boot) sectors"]);
    EXPECT_EQ(f.fat_count, g.fats);
    EXPECT_EQ(f.sectors_per_fat, m["Big fatlen"]);
    EXPECT_EQ(f.total_sectors, m["big size"]);
    EXPECT_EQ(f.root_cluster, m["rootCluster"]);
    EXPECT_EQ(f.fsinfo_sector, m["infoSector location"]);
    EXPECT_EQ(f.backup_boot_sector, m["backup boot sector"]);
    // A FAT32 root directory is an ordinary cluster chain, so the count of fixed root entries is
    // 0.
    EXPECT_EQ(f.root_entries, 0);
    EXPECT_TRUE(f.mirrored());
    EXPECT_EQ(f.clusters, total);
    // 65525 is the smallest cluster count that makes a volume FAT32.
    EXPECT_GE(f.clusters, 65525u);
    // No fixed root area lies between the FATs and the data. With 32 reserved sectors and two FATs
    // of 600, the data would start at sector 1232.
    EXPECT_EQ(f.data_start, f.reserved_sectors + g.fats * f.sectors_per_fat);

    // DOS lays out its block with no FAT size, its values being in the
    // extended block; DOS 3 reads no FAT32.
    std::vector<uint8_t> block;
    ASSERT_TRUE(build_dpb(boot.data(), file_size(img), 6, block).ok());
    ASSERT_EQ(block.size(), 0x21u);
    EXPECT_EQ(block[0x0F] | block[0x10] << 8, 0);
    EXPECT_EQ(block[0x0D] | block[0x0E] << 8, 0xFFFF);
    EXPECT_EQ(block[0x02] | block[0x03] << 8, g.sector_bytes);
    EXPECT_FALSE(lay_out_dpb(f, 3, block).ok());

    ExtendedDpb x;
    ASSERT_TRUE(build_extended_dpb(boot.data(), file_size(img), x).ok());
    EXPECT_TRUE(x.fat32());
    EXPECT_TRUE(x.mirrored());
    EXPECT_EQ(x.bytes_per_sector, g.sector_bytes);
    EXPECT_EQ(x.sectors_per_cluster, g.sectors_per_cluster);
    EXPECT_EQ(x.fat_count, g.fats);
    // Clusters are numbered from 2, so the highest number is the count plus one: 65525 clusters
    // end at 65526.
    EXPECT_EQ(x.max_cluster, total + 1);
    EXPECT_EQ(x.sectors_per_fat, f.sectors_per_fat);
    EXPECT_EQ(x.first_data_sector, f.data_start);
    // The root starts at cluster 2, the first data cluster, so its first sector is also the first
    // data sector.
    EXPECT_EQ(x.first_root_sector, f.data_start);
    EXPECT_EQ(x.root_cluster, 2u);
    EXPECT_EQ(x.fsinfo_sector, 1);
    EXPECT_EQ(x.backup_boot_sector, 6);
    // The builder is given only the boot sector and the volume's size, neither of which holds a
    // free count. All ones is the value FSInfo uses for an unknown count.
    EXPECT_EQ(x.free_clusters, 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Geometries, Fat32Bpb, ::testing::ValuesIn(fat32_geometries()),
                         [](const auto& info) { return info.param.name(); });

// One formatted FAT32 boot sector, shared by the tests that damage it.
class Fat32BootSector : public ::testing::Test {
protected:
    // Runs once per suite. Fat32Damage inherits it and is a suite of its own, so the image is
    // formatted again there and the statics are set anew. Tests must damage a copy of boot_, since
    // later tests in the suite read the same bytes.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        img_ = dir_->file("f32.img");
        ASSERT_TRUE(make_fat32_image(img_, Fat32Geometry{}));
        boot_ = read_bytes(img_, 0, 512);
        bytes_ = file_size(img_);
        std::string why;
        ASSERT_TRUE(read_bpb(boot_.data(), bytes_, facts_, why)) << why;
    }
    static void TearDownTestSuite() { delete dir_; }
    static ScratchDir* dir_;
    static std::string img_;
    static std::vector<uint8_t> boot_;
    static uint64_t bytes_;
    static BpbFacts facts_;
};
ScratchDir* Fat32BootSector::dir_ = nullptr;
std::string Fat32BootSector::img_;
std::vector<uint8_t> Fat32BootSector::boot_;
uint64_t Fat32BootSector::bytes_ = 0;
BpbFacts Fat32BootSector::facts_;

// The damage function gets the facts of the undamaged sector, so a row can aim just past a limit
// of this volume. The name becomes part of a test name and must be unique, with letters, digits
// and underscores only.
struct DamageRow {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const BpbFacts&)> damage;
    const char* why_contains;
};

// Each row spoils one field of a valid sector, addressed by its byte offset in the boot sector.
// Several sit right at a limit: the last cluster is clusters + 1, so clusters + 2 is the first bad
// root, and data_start + 65524 sectors leave at most 65524 clusters, one too few. Flags of 0x82
// turn mirroring off and name FAT 2, which does not exist where two copies are numbered 0 and 1.
const DamageRow kDamages[] = {
    {"version_1", [](auto& b, auto&) { set16(b, 42, 1); }, "version"},
    {"no_fat_size", [](auto& b, auto&) { set32(b, 36, 0); }, "without a FAT size"},
    {"fat_too_small", [](auto& b, auto& f) { set32(b, 36, f.sectors_per_fat / 2); }, "too small"},
    {"fat_larger_than_the_volume", [](auto& b, auto&) { set32(b, 36, 0xFFFFFFFF); }, "without a data area"},
    {"no_sector_count", [](auto& b, auto&) { set32(b, 32, 0); }, "without a sector count"},
    {"root_cluster_0", [](auto& b, auto&) { set32(b, 44, 0); }, "root cluster"},
    {"root_cluster_1", [](auto& b, auto&) { set32(b, 44, 1); }, "root cluster"},
    {"root_cluster_past_the_last", [](auto& b, auto& f) { set32(b, 44, f.clusters + 2); }, "root cluster"},
    {"fsinfo_past_the_reserved_area", [](auto& b, auto& f) { set16(b, 48, f.reserved_sectors); }, "FSInfo sector lies outside"},
    {"backup_past_the_reserved_area", [](auto& b, auto& f) { set16(b, 50, f.reserved_sectors + 7); }, "backup boot sector lies outside"},
    {"fsinfo_is_the_backup", [](auto& b, auto&) { set16(b, 48, 6); }, "is its backup boot sector"},
    {"fixed_root", [](auto& b, auto&) { set16(b, 17, 512); }, "fixed root"},
    {"active_fat_not_a_copy", [](auto& b, auto&) { set16(b, 40, 0x82); }, "active FAT"},
    {"too_few_clusters", [](auto& b, auto& f) { set32(b, 32, f.data_start + 65524); }, "fewer than 65525"},
    {"beyond_the_volume", [](auto& b, auto& f) { set32(b, 32, f.total_sectors + 64); }, "beyond the end"},
    {"sector_size_8192", [](auto& b, auto&) { set16(b, 11, 8192); }, "bytes per sector"},
};

// The base fixture already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Fat32Damage : public Fat32BootSector, public ::testing::WithParamInterface<DamageRow> {};

TEST_P(Fat32Damage, IsRefusedWithItsFault) {
    std::vector<uint8_t> b = boot_;
    GetParam().damage(b, facts_);
    BpbFacts f;
    std::string why;
    EXPECT_FALSE(read_bpb(b.data(), bytes_, f, why));
    EXPECT_NE(why.find(GetParam().why_contains), std::string::npos) << why;
    // DOS refuses it with the same fault.
    std::vector<uint8_t> block;
    // The whole message must match here, not just the row's fragment, so the DPB builder has to
    // pass on the reader's text unchanged.
    EXPECT_EQ(build_dpb(b.data(), bytes_, 6, block).text(), why);
    ExtendedDpb x;
    EXPECT_FALSE(build_extended_dpb(b.data(), bytes_, x).ok());
}

INSTANTIATE_TEST_SUITE_P(Hostile, Fat32Damage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Both values mean that the sector is absent, and the reader turns either into 0. The two fields
// are equal here, yet the refusal of an FSInfo sector that is also the backup must not apply to
// absent ones.
TEST_F(Fat32BootSector, NoFsInfoOrBackupIsSaidWith0OrFFFF) {
    for (uint16_t none : {0, 0xFFFF}) {
        std::vector<uint8_t> b = boot_;
        set16(b, 48, none);
        set16(b, 50, none);
        BpbFacts f;
        std::string why;
        ASSERT_TRUE(read_bpb(b.data(), bytes_, f, why)) << why;
        EXPECT_EQ(f.fsinfo_sector, 0);
        EXPECT_EQ(f.backup_boot_sector, 0);
    }
}

TEST_F(Fat32BootSector, MirroringOffNamesTheActiveFat) {
    const std::string img = dir_->file("unmirrored.img");
    // Works on a copy, because the other tests of this suite share the image at img_.
    ASSERT_TRUE(std::filesystem::copy_file(img_, img));
    ASSERT_TRUE(set_fat32_mirroring(img, false, 1));
    for (uint64_t sector : {0u, 6u}) {  // the boot sector and its backup
        const std::vector<uint8_t> b = read_bytes(img, sector * 512, 512);
        BpbFacts f;
        std::string why;
        ASSERT_TRUE(read_bpb(b.data(), bytes_, f, why)) << why;
        EXPECT_FALSE(f.mirrored());
        EXPECT_EQ(f.active_fat(), 1);
    }
    // Bit 7 says that mirroring is off and the low four bits name the active FAT: 0x80 + 1 = 0x81.
    EXPECT_EQ(minfo_numbers(img)["Extended flags"], 0x81u);
    // fsck.fat reads past the flags: a fresh volume's copies are the same.
    EXPECT_TRUE(fsck_fat(img).clean) << fsck_fat(img).output;
}

TEST(Fat32Formatter, FewerThan65525ClustersIsNoFat32) {
    // mkfs.fat makes it, with a warning; by its cluster count it is FAT16,
    // which its layout cannot be.
    ScratchDir dir;
    const std::string img = dir / "small.img";
    // The size is in KB: 33000 KB are 66000 sectors of 512 bytes. At one sector per cluster, two
    // FATs of about 508 sectors each already bring the count below 65525.
    ASSERT_TRUE(run_quiet("mkfs.fat -F 32 -s 1 --invariant -C " + img + " 33000"));
    const std::vector<uint8_t> boot = read_bytes(img, 0, 512);
    BpbFacts f;
    std::string why;
    EXPECT_FALSE(read_bpb(boot.data(), file_size(img), f, why));
    EXPECT_NE(why.find("fewer than 65525 clusters"), std::string::npos) << why;
}

// The mkfs text is pasted into the mkfs.fat command line as its options, and kind is what read_bpb
// must then report.
struct KindRow {
    const char* name;
    const char* mkfs;
    FatKind kind;
};

class FatKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(FatKinds, Fat12AndFat16AreReadAsBefore) {
    ScratchDir dir;
    const std::string img = dir / "v.img";
    ASSERT_TRUE(run_quiet(std::string("mkfs.fat --invariant -C ") + GetParam().mkfs + " " + img + " 16384"));
    const std::vector<uint8_t> boot = read_bytes(img, 0, 512);
    BpbFacts read;
    std::string why;
    ASSERT_TRUE(read_bpb(boot.data(), file_size(img), read, why)) << why;
    std::map<std::string, uint64_t> m = minfo_numbers(img);
    EXPECT_EQ(read.kind, GetParam().kind);
    EXPECT_EQ(read.sectors_per_fat, m["sectors per fat"]);
    EXPECT_EQ(read.root_entries, m["max available root directory slots"]);
    // The root has a fixed area of its own on these kinds, so it has no cluster number, and 0 says
    // so.
    EXPECT_EQ(read.root_cluster, 0u);
    EXPECT_EQ(read.fsinfo_sector, 0);
    EXPECT_TRUE(read.mirrored());
    ExtendedDpb x;
    ASSERT_TRUE(build_extended_dpb(boot.data(), file_size(img), x).ok());
    EXPECT_FALSE(x.fat32());
    // The root comes before the data area here, so this is compared with root_start, where the
    // FAT32 test compares with data_start.
    EXPECT_EQ(x.first_root_sector, read.root_start);
    EXPECT_EQ(x.max_cluster, read.clusters + 1);
}

// The images hold 16384 KB, or 32768 sectors. At 16 sectors per cluster that is at most 2048
// clusters, well under the 4085 at which FAT16 begins.
INSTANTIATE_TEST_SUITE_P(Kinds, FatKinds,
                         ::testing::Values(KindRow{"fat12", "-F 12 -s 16", FatKind::fat12},
                                           KindRow{"fat16", "-F 16", FatKind::fat16}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::test
