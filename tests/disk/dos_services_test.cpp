/*
 * Drives the disk request and drive-parameter code against a fake DOS whose version number is set
 * by each test, since that number decides which request form and which parameter layout apply. The
 * table-driven tests take one row per case and check results, console text and the requests that
 * reached the drive. The remaining tests give hand-made parameter bytes or an unknown drive, where
 * neither the record nor the console may change.
 */
#include <gtest/gtest.h>

#include "support/disk_run.h"
#include "support/mini_volume.h"

namespace velk::test {
namespace {

// The short (DOS 3) form has 16 bits of sector number: beyond them the
// request fails rather than reaching a sector 65536 lower.
struct IoRow {
    const char* name;
    int version;
    int op;
    uint32_t sector;
    int result;
};
class AbsDiskIo : public ::testing::TestWithParam<IoRow> {};

TEST_P(AbsDiskIo, Forms) {
    FakePlatform fp;
    RunContext ctx(fp.platform);
    MemoryDrive& d = fp.dos.drives[2];
    // Sectors 0 to 69999 exist, so a DOS 3 failure at 65536 or 69000 comes from the request form
    // and not from the drive's size; 70000 is the first sector past the end.
    d.bytes.assign(70000u * 512u, 0);
    fp.dos.version = GetParam().version;
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(abs_disk_io(ctx, GetParam().op, 2, GetParam().sector, 1, buf.data()), GetParam().result);
    // The error code alone would not show that nothing was transferred: 65536 cut to 16 bits would
    // reach sector 0.
    if (GetParam().result != 0) {
        EXPECT_TRUE(d.reads.empty() && d.writes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, AbsDiskIo,
    ::testing::Values(IoRow{"dos6_read_high_sector", 6, OP_READ, 69000, 0},
                      IoRow{"dos4_write_high_sector", 4, OP_WRITE, 65536, 0},
                      IoRow{"dos3_read_sector_65535", 3, OP_READ, 65535, 0},
                      IoRow{"dos3_read_sector_65536_fails", 3, OP_READ, 65536, -1},
                      IoRow{"dos3_write_high_sector_fails", 3, OP_WRITE, 69000, -1},
                      IoRow{"unknown_op", 6, 0x27, 0, -1},
                      IoRow{"beyond_the_drive", 6, OP_READ, 70000, -1}),
    [](const ::testing::TestParamInfo<IoRow>& i) { return std::string(i.param.name); });

// The printed figures follow from this geometry: Sta_Dir is 2 + 2 * 3 = 8, the root takes 112 * 32
// / 512 = 7 sectors, so Sta_Dat is 15. Max_Clu is 700 + 1, as clusters count from 2, and Sec_Clu
// is 4 - 1.
MiniVolume sample_volume() {
    MiniGeometry g;
    g.sectors_per_cluster = 4;
    g.reserved = 2;
    g.root_entries = 112;
    g.clusters = 700;
    g.sectors_per_fat = 3;
    return MiniVolume(g);
}

struct ParamRow {
    const char* name;
    int version;
};
class DriveParamsRead : public ::testing::TestWithParam<ParamRow> {};

TEST_P(DriveParamsRead, NineFieldsAndTheirInfoLines) {
    MiniVolume v = sample_volume();
    DiskRun run(v.bytes);
    run.fp.dos.version = GetParam().version;
    run.ctx.opt.opt_info = 1;
    DriveParams p;
    ASSERT_EQ(read_drive_params(run.ctx, 2, p), 0);
    EXPECT_EQ(run.fp.console.out_text,
              "Sec_Len  512\nSec_Clu  3\nRes_Sec  2\nFat_Num  2\nNum_Dir  112\n"
              "Sta_Dat  15\nMax_Clu  701\nSec_Fat  3\nSta_Dir  8\n");
    EXPECT_EQ(p.Sta_Dir, 8);
    EXPECT_EQ(p.Sec_Fat, 3);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DriveParamsRead,
                         ::testing::Values(ParamRow{"dos3", 3}, ParamRow{"dos4", 4}, ParamRow{"dos6", 6}),
                         [](const ::testing::TestParamInfo<ParamRow>& i) {
                             return std::string(i.param.name);
                         });

TEST(DriveParams, Dos3TakesSecFatFromOneByteAndStaDirFromOffset10) {
    FakePlatform fp;
    RunContext ctx(fp.platform);
    std::vector<uint8_t> block(0x21, 0);
    // The two layouts overlap here: DOS 3 reads one byte at 0x0F and a word at 0x10, DOS 4 a word
    // at 0x0F and a word at 0x11, low byte first.
    block[0x0F] = 0x34;
    block[0x10] = 0x12;
    block[0x11] = 0x56;
    block[0x12] = 0x00;
    fp.dos.drives[2].dpb = block;
    fp.dos.version = 3;
    DriveParams p;
    ASSERT_EQ(read_drive_params(ctx, 2, p), 0);
    EXPECT_EQ(p.Sec_Fat, 0x34);
    EXPECT_EQ(p.Sta_Dir, 0x5612);
    fp.dos.version = 4;
    ASSERT_EQ(read_drive_params(ctx, 2, p), 0);
    EXPECT_EQ(p.Sec_Fat, 0x1234);
    EXPECT_EQ(p.Sta_Dir, 0x0056);
}

TEST(DriveParams, UnknownDrivePrintsNothingAndKeepsTheRecord) {
    FakePlatform fp;
    RunContext ctx(fp.platform);
    ctx.opt.opt_info = 1;
    DriveParams p;
    // An arbitrary mark that shows whether the failed call wrote to the record.
    p.Sec_Len = 77;
    EXPECT_EQ(read_drive_params(ctx, 5, p), -1);
    EXPECT_EQ(p.Sec_Len, 77);
    EXPECT_EQ(fp.console.out_text, "");
}

}  // namespace
}  // namespace velk::test
