/*
 * Runs the DOS drive layer on image files named by environment variables: a call for drive 2 (C:)
 * opens the image, checks its boot sector and takes a lock unless the run is read-only. The tests
 * compare the parameter blocks with values worked out from the boot sector, then try transfers at
 * the volume's edges, injected sector faults, locking and settings. Many keep a copy of the image
 * and compare the file after the drive has gone out of scope, so late writes count too. Images
 * that must be refused form a table of their own.
 */
#include "dos_standins/host_dos.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_platform.h"
#include "support/fat32_images.h"
#include "support/mapped_floppy.h"
#include "support/mkfs_images.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// Joins two bytes low byte first, the order in which both the boot sector and the parameter block
// store their words.
uint16_t w(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

using ImageRow = MkfsImage;

class HostDosImages : public ::testing::TestWithParam<ImageRow> {};

// The expected values are worked out here from the raw boot sector, so an error in the parser
// cannot hide by appearing on both sides.
TEST_P(HostDosImages, ParameterBlockFollowsTheBpbAndTransfersStayInside) {
    const ImageRow& row = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("disk.img");
    ASSERT_TRUE(row.make(img)) << "image tool failed";
    const std::vector<uint8_t> original = read_file(img);
    // The volume may start inside the image: base is its byte position in the file, and the suffix
    // added to the mapping below tells the drive layer about it.
    const uint8_t* bpb = original.data() + row.base;
    const uint16_t bps = w(bpb + 11);

    MapEnvironment env;
    env.vars["VELK_DRIVE_C"] = img + row.suffix;
    std::vector<uint8_t> block;
    {
        HostDos dos(env);
        ASSERT_TRUE(dos.get_dpb(2, block)) << dos.last_error();
        EXPECT_EQ(block[0], 2);
        EXPECT_EQ(w(&block[0x02]), bps);
        // The block holds sectors per cluster less one, so 1 is stored as 0.
        EXPECT_EQ(block[0x04] + 1, bpb[13]);
        EXPECT_EQ(w(&block[0x06]), w(bpb + 14));
        EXPECT_EQ(block[0x08], bpb[16]);
        EXPECT_EQ(w(&block[0x09]), w(bpb + 17));
        EXPECT_EQ(w(&block[0x0F]), w(bpb + 22));
        // The root directory follows the reserved sectors and the FAT copies. On a usual 1440 KB
        // floppy that is 1 + 2 * 9 = 19.
        const uint32_t root = w(bpb + 14) + bpb[16] * w(bpb + 22);
        EXPECT_EQ(w(&block[0x11]), root);
        // Root entries take 32 bytes each, rounded up to whole sectors. With 224 entries and
        // 512-byte sectors: 19 + (7168 + 511) / 512 = 19 + 14 = 33.
        const uint32_t data = root + (w(bpb + 17) * 32u + bps - 1) / bps;
        EXPECT_EQ(w(&block[0x0B]), data);
        // A zero in the 16-bit total means that the count is in the 32-bit field at offset 32.
        const uint32_t total = w(bpb + 19) ? w(bpb + 19) : (bpb[32] | bpb[33] << 8 | bpb[34] << 16 | bpb[35] << 24);
        // Clusters are numbered from 2, so the highest number is the cluster count plus one: (2880
        // - 33) / 1 + 1 = 2848 on the same floppy.
        EXPECT_EQ(w(&block[0x0D]), (total - data) / bpb[13] + 1);
        // The extended record of the same drive says the same.
        ExtendedDpb x;
        ASSERT_TRUE(dos.get_extended_dpb(2, x)) << dos.last_error();
        EXPECT_FALSE(x.fat32());
        EXPECT_EQ(x.bytes_per_sector, bps);
        EXPECT_EQ(x.first_data_sector, data);
        EXPECT_EQ(x.first_root_sector, root);
        EXPECT_EQ(x.max_cluster, w(&block[0x0D]));
        EXPECT_EQ(x.sectors_per_fat, w(bpb + 22));
        // The root of a FAT12 or FAT16 volume has a fixed place and no cluster chain, so there is
        // no cluster to name.
        EXPECT_EQ(x.root_cluster, 0u);

        std::vector<uint8_t> sector(bps);
        ASSERT_EQ(dos.abs_read(2, 0, 1, sector.data()), 0);
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), original.begin() + row.base));
        // The last sector must still be readable, the one after it not, and a transfer of two that
        // starts on the last one fails as a whole. Together they pin the limit to the exact
        // sector.
        ASSERT_EQ(dos.abs_read(2, total - 1, 1, sector.data()), 0);
        EXPECT_EQ(dos.abs_read(2, total, 1, sector.data()), -1);
        std::vector<uint8_t> two(2u * bps);
        EXPECT_EQ(dos.abs_read(2, total - 1, 2, two.data()), -1);
        // A write past the end fails and changes nothing.
        EXPECT_EQ(dos.abs_write(2, total - 1, 2, two.data()), -1);
        EXPECT_EQ(dos.abs_write(2, total, 1, sector.data()), -1);
    }
    EXPECT_EQ(read_file(img), original);
}

INSTANTIATE_TEST_SUITE_P(Mkfs, HostDosImages, ::testing::ValuesIn(mkfs_images()),
                         [](const ::testing::TestParamInfo<ImageRow>& i) {
                             return std::string(i.param.name);
                         });

// One formatted floppy per test, mapped as C:.
class HostDosFloppy : public MappedFloppy {
protected:
    std::vector<uint8_t> block;
    std::vector<uint8_t> sector = std::vector<uint8_t>(512, 0xAB);
};

TEST_F(HostDosFloppy, SecondWriterIsRefusedWhileTheFirstHoldsTheLock) {
    // Creating the object takes no lock; the first call that opens the drive does. That is why
    // get_dpb has to succeed before the second writer tries.
    HostDos first(env);
    ASSERT_TRUE(first.get_dpb(2, block)) << first.last_error();
    {
        HostDos second(env);
        EXPECT_FALSE(second.get_dpb(2, block));
        // Tells a drive held by someone else from one that is unusable; the refused drives further
        // down must leave it false.
        EXPECT_TRUE(second.drive_busy());
        EXPECT_NE(second.last_error().find("drive C: is in use by another program"), std::string::npos)
            << second.last_error();
        EXPECT_EQ(second.abs_write(2, 100, 1, sector.data()), -1);
    }
    {
        // A read-only run takes no lock and is not kept out.
        HostDos reader(env);
        // Has to come before get_dpb, which would otherwise try for the lock and fail.
        reader.set_read_only(true);
        EXPECT_TRUE(reader.get_dpb(2, block)) << reader.last_error();
        EXPECT_FALSE(reader.drive_busy());
    }
    EXPECT_EQ(read_file(img), original);
}

TEST_F(HostDosFloppy, LockIsReleasedWithTheRun) {
    { HostDos first(env); ASSERT_TRUE(first.get_dpb(2, block)); }
    HostDos second(env);
    EXPECT_TRUE(second.get_dpb(2, block)) << second.last_error();
}

TEST_F(HostDosFloppy, ReadOnlyNeverWrites) {
    HostDos dos(env);
    dos.set_read_only(true);
    ASSERT_TRUE(dos.get_dpb(2, block));
    EXPECT_EQ(dos.abs_write(2, 100, 1, sector.data()), -1);
    // A reset writes out what is waiting, so it is called here to show that the refused write left
    // nothing behind.
    dos.disk_reset();
    EXPECT_EQ(read_file(img), original);
}

TEST_F(HostDosFloppy, WriteLandsAtTheSector) {
    {
        HostDos dos(env);
        ASSERT_EQ(dos.abs_write(2, 100, 1, sector.data()), 0);
        dos.disk_reset();
    }
    std::vector<uint8_t> now = read_file(img);
    EXPECT_TRUE(std::all_of(now.begin() + 100 * 512, now.begin() + 101 * 512, [](uint8_t b) { return b == 0xAB; }));
    // Copies the one changed sector into the saved image, so that the full comparison proves no
    // other byte moved.
    std::copy(now.begin() + 100 * 512, now.begin() + 101 * 512, original.begin() + 100 * 512);
    EXPECT_EQ(now, original);
}

TEST_F(HostDosFloppy, FaultSettingsActOnTheListedSectors) {
    // A list takes single sectors and ranges with both ends included, separated by commas.
    env.vars["VELK_FAIL_READ"] = "40,50-52";
    env.vars["VELK_FAIL_WRITE"] = "60";
    env.vars["VELK_FLAKY_READ"] = "70";
    env.vars["VELK_LOST_WRITE"] = "80-81";
    std::vector<uint8_t> buf(3 * 512);
    {
        HostDos dos(env);
        EXPECT_EQ(dos.abs_read(2, 40, 1, buf.data()), -1);
        EXPECT_EQ(dos.abs_read(2, 48, 3, buf.data()), -1) << "touches 50";
        // Sectors 53 to 55 start right after the range, which shows that 52 is its last member.
        EXPECT_EQ(dos.abs_read(2, 53, 3, buf.data()), 0);
        // Sector 59 is not on the list, but the transfer also touches 60 and fails whole; the
        // comparison at the end expects 59 unchanged as well.
        EXPECT_EQ(dos.abs_write(2, 59, 2, buf.data()), -1);

        std::vector<uint8_t> a(512), b(512);
        // A flaky read reports success and returns wrong bytes that differ from one read to the
        // next, so comparing two reads can find it.
        ASSERT_EQ(dos.abs_read(2, 70, 1, a.data()), 0);
        ASSERT_EQ(dos.abs_read(2, 70, 1, b.data()), 0);
        EXPECT_NE(a, b);
        EXPECT_FALSE(std::equal(a.begin(), a.end(), original.begin() + 70 * 512));

        EXPECT_EQ(dos.abs_write(2, 81, 1, sector.data()), 0);
        EXPECT_EQ(dos.abs_write(2, 90, 1, sector.data()), 0);
    }
    std::vector<uint8_t> now = read_file(img);
    // Only the write to 90 is carried over into the expected image. Sector 81 reported success
    // too, but has to be found with its old content.
    std::copy(now.begin() + 90 * 512, now.begin() + 91 * 512, original.begin() + 90 * 512);
    EXPECT_EQ(now, original) << "failed and lost writes changed nothing";
}

TEST_F(HostDosFloppy, MalformedFaultListRefusesTheDrive) {
    env.vars["VELK_FAIL_READ"] = "12-x";
    HostDos dos(env);
    EXPECT_FALSE(dos.get_dpb(2, block));
    // The message must name the variable, since the fault lies in the setting and not in the disk.
    EXPECT_NE(dos.last_error().find("VELK_FAIL_READ"), std::string::npos);
}

TEST_F(HostDosFloppy, DriveOptionWinsOverTheEnvironment) {
    env.vars["VELK_DRIVE_C"] = dir.file("missing.img");
    HostDos dos(env);
    EXPECT_FALSE(dos.get_dpb(2, block));
    // The mapping is changed on an object that has already failed to open the drive, so a failure
    // must not stick. The letter may be lower case.
    dos.map_drive('c', img);
    EXPECT_TRUE(dos.get_dpb(2, block)) << dos.last_error();
}

TEST_F(HostDosFloppy, VersionAndCurrentDriveSettings) {
    HostDos dos(env);
    EXPECT_EQ(dos.major_version(), 6);
    EXPECT_EQ(dos.current_drive(), 2);
    // The variables are changed after the object was made and still take effect, so the settings
    // are read at the time of the call and env must outlive dos.
    env.vars["VELK_DOS_VERSION"] = "3";
    env.vars["VELK_CURRENT_DRIVE"] = "a";
    EXPECT_EQ(dos.major_version(), 3);
    EXPECT_EQ(dos.current_drive(), 0);
    ASSERT_TRUE(dos.get_dpb(2, block));
    EXPECT_EQ(block.size(), 0x20u) << "the DOS 3 layout";
}

// Drives that must be refused, and nothing written to any of them.
struct RefusedRow {
    const char* name;
    // Prepares files and variables for one row; the image must stay inside the scratch directory.
    std::function<void(const ScratchDir&, MapEnvironment&)> setup;
    const char* why_contains;
};
class HostDosRefused : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(HostDosRefused, GetDpbFails) {
    ScratchDir dir;
    MapEnvironment env;
    GetParam().setup(dir, env);
    HostDos dos(env);
    std::vector<uint8_t> block;
    EXPECT_FALSE(dos.get_dpb(2, block));
    EXPECT_FALSE(dos.drive_busy());
    EXPECT_NE(dos.last_error().find(GetParam().why_contains), std::string::npos) << dos.last_error();
    std::vector<uint8_t> sector(512);
    // A transfer must be refused by itself as well, since a caller may try one without heeding the
    // failed get_dpb.
    EXPECT_EQ(dos.abs_read(2, 0, 1, sector.data()), -1);
    ExtendedDpb x;  // a refused drive has no extended block either
    EXPECT_FALSE(dos.get_extended_dpb(2, x));
}

INSTANTIATE_TEST_SUITE_P(
    Drives, HostDosRefused,
    ::testing::Values(
        RefusedRow{"unmapped", [](const ScratchDir&, MapEnvironment&) {}, "not mapped"},
        RefusedRow{"missing_file",
                   [](const ScratchDir& d, MapEnvironment& e) { e.vars["VELK_DRIVE_C"] = d.file("nope.img"); },
                   "cannot open"},
        RefusedRow{"text_file",
                   [](const ScratchDir& d, MapEnvironment& e) {
                       std::string t = "not a disk\n";
                       std::vector<uint8_t> bytes(t.begin(), t.end());
                       // Padding to 4096 bytes gives whole sectors to read, so the refusal comes
                       // from the content and not from a short file.
                       bytes.resize(4096, '\n');
                       write_file(d.file("t.txt"), bytes);
                       e.vars["VELK_DRIVE_C"] = d.file("t.txt");
                   },
                   "not a FAT volume"},
        RefusedRow{"fat32_of_too_few_clusters",
                   [](const ScratchDir& d, MapEnvironment& e) {
                       // The size is in KB, so this makes 66000 sectors. The reserved sectors and
                       // two FATs of about 508 sectors each leave some 64950 clusters of one
                       // sector, below the 65525 that FAT32 needs.
                       run_quiet("mkfs.fat -C -F 32 -s 1 " + d.file("f32.img") + " 33000");
                       e.vars["VELK_DRIVE_C"] = d.file("f32.img");
                   },
                   "not a FAT volume: "},
        RefusedRow{"refused_volume_is_not_read_as_a_partition_table",
                   [](const ScratchDir& d, MapEnvironment& e) {
                       const std::string img = d.file("f.img");
                       run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440");
                       std::vector<uint8_t> b = read_file(img);
                       b[19] = 0x00;  // 3072 sectors: more than the file holds
                       b[20] = 0x0C;
                       uint8_t* entry = b.data() + 0x1BE;  // boot code that looks like an entry
                       // Type 0x06, first sector 1, length 0x40: a believable partition. If the
                       // refused volume were tried again as a partition table, the error would be
                       // about something else and the expected text would be missing.
                       entry[4] = 0x06;
                       entry[8] = 1;
                       entry[12] = 0x40;
                       write_file(img, b);
                       e.vars["VELK_DRIVE_C"] = img;
                   },
                   "beyond the end"},
        RefusedRow{"directory",
                   [](const ScratchDir& d, MapEnvironment& e) { e.vars["VELK_DRIVE_C"] = d.path(); },
                   "cannot open"},
        RefusedRow{"bad_offset",
                   [](const ScratchDir& d, MapEnvironment& e) { e.vars["VELK_DRIVE_C"] = d.file("x") + "@@12k"; },
                   "offset"}),
    [](const ::testing::TestParamInfo<RefusedRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velk::test
