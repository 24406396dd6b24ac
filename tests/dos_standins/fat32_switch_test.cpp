// The one switch that holds FAT32 volumes back: refused with the FAT32 text
// unless it says they are taken; the tests that run FAT32 from start to end
// ask for them with VELK_TEST_FAT32=1, and only the exact value counts.
#include <gtest/gtest.h>

#include <filesystem>

#include "dos_standins/dpb_builder.h"
#include "dos_standins/host_dos.h"
#include "platform/bpb.h"
#include "support/fake_platform.h"
#include "support/fat32_images.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

struct HookRow {
    const char* name;
    // A null value leaves the variable out of the environment altogether, which is a different
    // case from a value that is present but not accepted.
    const char* value;  // null: unset
    bool taken;
};
class Fat32Switch : public ::testing::TestWithParam<HookRow> {};

// The image is the same valid FAT32 volume in each row, so the setting alone decides the outcome.
TEST_P(Fat32Switch, TheDriveIsTakenOnlyWhenATestAsks) {
    const HookRow& row = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("card.img");
    ASSERT_TRUE(make_fat32_image(img, Fat32Geometry{}));
    MapEnvironment env;
    env.vars["VELK_DRIVE_C"] = img;
    if (row.value) env.vars["VELK_TEST_FAT32"] = row.value;
    HostDos dos(env);
    std::vector<uint8_t> block;
    ExtendedDpb x;
    if (!row.taken) {
        EXPECT_FALSE(dos.get_dpb(2, block));
        // Looks for a part of the text because the drive layer may put its own words around it;
        // the boot sector reading below must give exactly this text.
        EXPECT_NE(dos.last_error().find("a FAT32 volume (only FAT12 and FAT16 are handled)"), std::string::npos)
            << dos.last_error();
        EXPECT_FALSE(dos.get_extended_dpb(2, x));
        return;
    }
    ASSERT_TRUE(dos.get_dpb(2, block)) << dos.last_error();
    ASSERT_TRUE(dos.get_extended_dpb(2, x)) << dos.last_error();
    EXPECT_TRUE(x.fat32());
    // A FAT32 volume has at least 65525 clusters, and they are numbered from 2, so the highest
    // number is the count plus one: 65525 + 1 = 65526.
    EXPECT_GE(x.max_cluster, 65526u);
    std::vector<uint8_t> sector(512);
    EXPECT_EQ(dos.abs_read(2, 0, 1, sector.data()), 0);
}

INSTANTIATE_TEST_SUITE_P(Hook, Fat32Switch,
                         ::testing::Values(HookRow{"unset", nullptr, false}, HookRow{"zero", "0", false},
                                           HookRow{"other_word", "yes", false}, HookRow{"one", "1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both readings refuse FAT32 when the last argument is left out, so a caller that forgets to pass
// the switch on stays on the refusing side.
TEST(Fat32Switch, TheBootSectorReadingsPassItOn) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("card.img");
    ASSERT_TRUE(make_fat32_image(img, Fat32Geometry{}));
    const std::vector<uint8_t> boot = read_bytes(img, 0, 512);
    // Only the boot sector is handed over, so the length of the image goes along separately.
    const uint64_t bytes = std::filesystem::file_size(img);
    BpbFacts f;
    std::string why;
    EXPECT_FALSE(parse_bpb(boot.data(), bytes, f, why));
    EXPECT_EQ(why, "a FAT32 volume (only FAT12 and FAT16 are handled)");
    EXPECT_TRUE(parse_bpb(boot.data(), bytes, f, why, Fat32Runs::taken)) << why;
    EXPECT_EQ(f.kind, FatKind::fat32);
    std::vector<uint8_t> block;
    // The block builder must refuse what the parser refuses, and accept it with the same argument;
    // if they differed, a drive could pass one step and fail the next.
    EXPECT_FALSE(build_dpb(boot.data(), bytes, 6, block).ok());
    EXPECT_TRUE(build_dpb(boot.data(), bytes, 6, block, Fat32Runs::taken).ok());
}

}  // namespace
}  // namespace velk::test
