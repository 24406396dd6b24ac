// The SVG map is a well-formed document with its title and legend, checked
// by an XML parser of its own (python3's), not by string matching alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host_report/svg_map.h"
#include "host_report/volume_survey.h"
#include "support/svg_check.h"

namespace velk {
namespace {

VolumeSurvey small_survey() {
    VolumeSurvey s;
    s.clusters = 200;
    s.cluster_bytes = 512;
    s.kinds.assign(200, CellKind::Free);
    for (int i = 0; i < 40; ++i) s.kinds[i] = CellKind::ContigFile;
    for (int i = 40; i < 60; i += 2) s.kinds[i] = CellKind::FragFile;
    s.kinds[70] = CellKind::Directory;
    s.kinds[150] = CellKind::Bad;
    return s;
}

TEST(SvgMap, IsWellFormedWithTitleAndLegend) {
    SvgMapText text{"Drive C: <A&B> (disk.img)", "FAT12, 200 clusters"};
    std::string svg = render_svg_map(small_survey(), true, text);
    test::SvgFacts f = test::check_svg(svg);
    ASSERT_TRUE(f.well_formed) << f.error;
    EXPECT_EQ(f.title, "Drive C: <A&B> (disk.img)");
    for (const char* label : {"contiguous file (40 clusters)", "fragmented file (10 clusters)",
                              "directory (1 cluster)", "fixed file (0 clusters)", "free (148 clusters)",
                              "bad (1 cluster)"})
        EXPECT_NE(f.legend.find(label), std::string::npos) << label << " in " << f.legend;
    // 200 clusters fit 64 x 48 cells one to one: 4 rows.
    EXPECT_GT(f.grid_rects, 4);
}

TEST(SvgMap, EscapesMarkupCharacters) {
    EXPECT_EQ(xml_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    EXPECT_EQ(xml_escape(std::string("x\x01y")), "x?y");
}

}  // namespace
}  // namespace velk
