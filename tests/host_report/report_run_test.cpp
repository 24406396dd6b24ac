// run_report over in-memory stand-ins: started as a report, the drive is
// open read-only from the first access, and it never writes, keeps the plans' progress marks off the
// screen, shows the analysis's refusal in plain words, and writes the SVG
// through the host file service.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "host_report/report.h"
#include "fixture/fixture.h"
#include "host_linux/terminal.h"
#include "support/fake_platform.h"
#include "support/svg_check.h"

namespace velk {
namespace {

class FixedTerminal : public Terminal {
public:
    bool stdout_is_terminal() override { return colour; }
    uint16_t stdout_columns() override { return columns; }
    bool stdout_wants_colour() override { return colour; }
    bool colour = false;
    uint16_t columns = 60;
};

std::vector<uint8_t> bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// A 1.44 MB floppy: A.TXT in two pieces around B.TXT, C.TXT after them.
fixture::Builder sample_volume() {
    fixture::Geometry g;
    g.volume_label = "SAMPLE";
    fixture::Builder b(g);
    b.add_file("A.TXT", bytes(1024, 'a'), {2, 5});
    b.add_file("B.TXT", bytes(1024, 'b'), {3, 4});
    b.add_file("C.TXT", bytes(512, 'c'), {7});
    return b;
}

struct Rig {
    explicit Rig(std::vector<uint8_t> image) : ctx(fp.platform) {
        fp.platform.terminal = &term;
        fp.dos.drives[2].bytes = std::move(image);
        ctx.opt.drive_no = 2;
    }
    test::FakePlatform fp;
    FixedTerminal term;
    RunContext ctx;
};

TEST(RunReport, ReadsOnlyAndPrintsFiguresAndPlans) {
    fixture::Builder b = sample_volume();
    Rig rig(b.build());
    ASSERT_FALSE(rig.fp.dos.drives[2].bytes.empty()) << b.error();
    const std::vector<uint8_t> before = rig.fp.dos.drives[2].bytes;

    // Started as the command starts a report, which decides the mode.
    ASSERT_EQ(run_startup(rig.ctx, {"velk", "--report", "C:"}), 0);
    rig.fp.console.out_text.clear();
    ASSERT_EQ(run_report(rig.ctx, driver_nested_runs()), 0) << rig.fp.console.err_text;
    EXPECT_TRUE(rig.fp.dos.read_only);
    EXPECT_TRUE(rig.fp.dos.drives[2].writes.empty());
    EXPECT_EQ(rig.fp.dos.drives[2].bytes, before);

    const std::string& out = rig.fp.console.out_text;
    EXPECT_NE(out.find("Report of drive C: (SAMPLE)"), std::string::npos) << out;
    EXPECT_NE(out.find("  clusters           2847 in all, 5 used, 2842 free, 0 bad\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  files              3, 1 fragmented\n"), std::string::npos) << out;
    EXPECT_NE(out.find("         2  A.TXT\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  free extents       2, largest 2841 clusters\n"), std::string::npos) << out;
    // Disk order: A's 2 and 5 go to 2-3, B's 3 and 4 to 4-5, C's 7 to 6:
    // only cluster 2 stays.
    EXPECT_NE(out.find("  normal mode        move 4 of 5 clusters in use (80.0 %), 1 stay\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Cluster map: 1 cell = 4 clusters\n   2 x#....."), std::string::npos) << out;
    // None of the load's stage lines nor the analysis marks reach the screen.
    EXPECT_EQ(out.find("Get DPB."), std::string::npos);
    EXPECT_EQ(rig.fp.console.err_text.find('O'), std::string::npos) << rig.fp.console.err_text;
}

TEST(RunReport, ShowsTheRefusalWithAHint) {
    fixture::Builder b = sample_volume();
    b.set_fat(5, 4);  // A.TXT runs into B.TXT: cluster 4 is reached twice
    Rig rig(b.build());
    ASSERT_EQ(run_report(rig.ctx, driver_nested_runs()), 0) << rig.fp.console.err_text;
    const std::string& out = rig.fp.console.out_text;
    EXPECT_NE(out.find("  normal mode        refused: Duplicate 4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("run a disk checker first"), std::string::npos) << out;
    EXPECT_NE(out.find("  high-speed mode    refused: "), std::string::npos) << out;
    EXPECT_TRUE(rig.fp.dos.drives[2].writes.empty());
}

TEST(RunReport, WritesTheSvgThroughTheFileService) {
    fixture::Builder b = sample_volume();
    Rig rig(b.build());
    rig.ctx.host_opt.map_svg = "out/map.svg";
    rig.ctx.host_opt.drives['C'] = "disk.img";
    ASSERT_EQ(run_report(rig.ctx, driver_nested_runs()), 0);
    test::SvgFacts f = test::check_svg(rig.fp.files.files["out/map.svg"]);
    ASSERT_TRUE(f.well_formed) << f.error;
    EXPECT_EQ(f.title, "Drive C: SAMPLE (disk.img)");
    EXPECT_NE(f.legend.find("fragmented file (2 clusters)"), std::string::npos) << f.legend;
}

TEST(RunReport, AnUnwritableMapFileFails) {
    fixture::Builder b = sample_volume();
    Rig rig(b.build());
    rig.ctx.host_opt.map_svg = "ro/map.svg";
    rig.fp.files.unwritable.insert("ro/");
    EXPECT_EQ(run_report(rig.ctx, driver_nested_runs()), -1);
    EXPECT_NE(rig.fp.console.err_text.find("Error : Can't write the map to ro/map.svg.\n"), std::string::npos)
        << rig.fp.console.err_text;
}

TEST(RunReport, AnUnknownDriveFailsWithTheLoadersMessage) {
    Rig rig({});
    rig.fp.dos.drives.clear();
    EXPECT_EQ(run_report(rig.ctx, driver_nested_runs()), -1);
    EXPECT_NE(rig.fp.console.err_text.find("Error : Can't read Device Parameter Block. \n"), std::string::npos)
        << rig.fp.console.err_text;
}

}  // namespace
}  // namespace velk
