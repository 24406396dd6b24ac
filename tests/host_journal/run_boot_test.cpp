// The boot sector as a run leaves it, on the volumes mkfs.fat makes: a
// FAT12 or FAT16 one is the loaded one with or without the mark; a FAT32
// one may also name the root cluster its write-back moved the root to, and
// the mark's clearing keeps that.
#include "host_journal/run_boot.h"

#include <gtest/gtest.h>

#include "host_journal/volume_mark.h"
#include "support/disk_run.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

constexpr uint64_t kNonce = 0x1234'5678'9ABC'DEF0;

struct Made {
    const char* name;
    const char* mkfs;  // arguments before the path
    const char* size_kb;
    bool fat32;
};

const Made kVolumes[] = {
    {"fat12", "-C -F 12 --invariant", "1440", false},
    {"fat16", "-C -F 16 --invariant", "16384", false},
    {"fat32", "-C -F 32 -s 1 --invariant", "34000", true},
};

std::vector<uint8_t> made_image(const Made& m) {
    ScratchDir dir;
    const std::string path = dir.path() + "/v.img";
    if (!run_quiet(std::string("mkfs.fat ") + m.mkfs + " " + path + " " + m.size_kb)) return {};
    return read_file(path);
}

void put_root(std::vector<uint8_t>& boot, uint32_t root) {
    for (int k = 0; k < 4; ++k) boot[44 + k] = static_cast<uint8_t>(root >> (8 * k));
}

TEST(RunBoot, TellsTheRunsBootSectorFromAnothersOnEveryKind) {
    for (const Made& m : kVolumes) {
        SCOPED_TRACE(m.name);
        const std::vector<uint8_t> image = made_image(m);
        ASSERT_GE(image.size(), 512u) << "mkfs.fat failed";
        const std::vector<uint8_t> loaded(image.begin(), image.begin() + 512);
        EXPECT_EQ(names_root_cluster(loaded), m.fat32);
        EXPECT_EQ(boot_of_run(loaded, loaded, kNonce, false), RunBoot::as_loaded);
        EXPECT_EQ(boot_of_run(marked_boot(loaded, kNonce), loaded, kNonce, false), RunBoot::marked);
        EXPECT_EQ(boot_of_run(marked_boot(loaded, kNonce + 1), loaded, kNonce, true), RunBoot::foreign);
        // The serial number is no field a run changes.
        std::vector<uint8_t> other = loaded;
        other[m.fat32 ? 67 : 39] ^= 1;
        EXPECT_EQ(boot_of_run(other, loaded, kNonce, true), RunBoot::foreign);
        // Bytes 44 to 47: FAT32's root cluster, boot code or label elsewhere.
        std::vector<uint8_t> moved = loaded;
        put_root(moved, 0x0001'2345);
        EXPECT_EQ(boot_of_run(moved, loaded, kNonce, false), RunBoot::foreign);
        EXPECT_EQ(boot_of_run(marked_boot(moved, kNonce), loaded, kNonce, true),
                  m.fat32 ? RunBoot::marked : RunBoot::foreign);
        EXPECT_EQ(index_key_boot(marked_boot(moved, kNonce)) == index_key_boot(marked_boot(loaded, kNonce)),
                  m.fat32);
        EXPECT_EQ(index_key_boot(loaded) == loaded, !m.fat32);
    }
}

TEST(RunBoot, TheMarkGoesWithTheRootClusterTheRunLeft) {
    for (const Made& m : kVolumes) {
        SCOPED_TRACE(m.name);
        DiskRun run(made_image(m));
        ASSERT_GE(run.bytes().size(), 512u) << "mkfs.fat failed";
        const std::vector<uint8_t> loaded(run.bytes().begin(), run.bytes().begin() + 512);
        // The drive as a write-back that re-pointed the root leaves it, with
        // the mark still on.
        std::vector<uint8_t> on_drive = marked_boot(loaded, kNonce);
        put_root(on_drive, 77);
        std::copy(on_drive.begin(), on_drive.end(), run.bytes().begin());
        std::vector<uint8_t> left;
        ASSERT_TRUE(boot_as_left(run.ctx, loaded, left));
        std::vector<uint8_t> want = loaded;
        if (m.fat32) put_root(want, 77);
        EXPECT_EQ(left, want);
        EXPECT_EQ(oem_name(left), oem_name(loaded));
    }
}

TEST(RunBoot, AnUnreadableBootSectorLeavesTheMarkOnFat32Only) {
    for (const Made& m : kVolumes) {
        SCOPED_TRACE(m.name);
        const std::vector<uint8_t> image = made_image(m);
        ASSERT_GE(image.size(), 512u) << "mkfs.fat failed";
        const std::vector<uint8_t> loaded(image.begin(), image.begin() + 512);
        DiskRun run({});  // no volume: nothing reads
        std::vector<uint8_t> left;
        EXPECT_EQ(boot_as_left(run.ctx, loaded, left), !m.fat32);
        if (!m.fat32) {
            EXPECT_EQ(left, loaded);
        }
    }
}

}  // namespace
}  // namespace velk::test
