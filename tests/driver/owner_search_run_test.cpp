// Whole runs on seeded fragmented volumes, with and without the owner table.
// Without it the owners and the entries of moved heads are found through the
// first-cluster index; the same run with the plain search of first_tbl must
// print the same bytes and leave the same image, and a run with the owner
// table must leave the same image and move the same clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fixture/fixture.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

enum class Search { owner_table, index, linear };

struct Outcome {
    int rc = -2;
    std::string out, err;
    std::vector<uint8_t> image;
    uint16_t owner_present = 0;
    uint16_t dir_count = 0;
    uint16_t max_clu = 0;
};

// velk_main's stages, with the search chosen between the load and the
// analysis. `conv_paras` 0: the default 640 KB.
Outcome run(const std::vector<uint8_t>& image, std::vector<std::string> args, Search search, uint32_t conv_paras) {
    test::FakePlatform fp;
    test::MemoryDrive& d = fp.dos.drives[2];
    d.sector_size = static_cast<uint16_t>(image[11] | (image[12] << 8));
    d.bytes = image;
    if (conv_paras) fp.conv = ParagraphAllocator(conv_paras);
    RunContext ctx(fp.platform);
    args.insert(args.begin(), "velk");
    Outcome o;
    if (run_startup(ctx, args) != 0 || memory_plan_and_load(ctx) != 0) {
        o.rc = -1;
    } else {
        ctx.first_index.enabled = search != Search::linear;
        o.rc = analyze_relocate_complete(ctx);
    }
    o.out = fp.console.out_text;
    o.err = fp.console.err_text;
    o.image = d.bytes;
    o.owner_present = ctx.tbl.owner_present;
    o.dir_count = ctx.tbl.dir_count;
    o.max_clu = ctx.dpb.Max_Clu;
    return o;
}

uint32_t paragraphs(uint32_t bytes) { return (bytes + 15) / 16; }

// Conventional memory for the three per-cluster tables, the entries and the
// per-entry tables, with half a table to spare: not enough for the owner
// table, which needs more than a whole one.
uint32_t without_owner_table(const Outcome& with, bool high_speed) {
    const uint32_t table = paragraphs((with.max_clu + 1u) * 2u);
    const uint32_t n = with.dir_count;
    uint32_t per_entry = paragraphs(n) + 2 * paragraphs(2 * n);
    if (high_speed) per_entry += paragraphs(2 * n);
    return 3 * table + 2 * n + per_entry + table / 2;
}

std::string count_line(const std::string& out) {
    std::smatch m;
    static const std::regex re("move  [0-9]+ clusters / not move [0-9]+ clusters\n");
    return std::regex_search(out, m, re) ? m.str() : std::string("none");
}

std::vector<uint8_t> volume(uint32_t seed, bool fat16) {
    fixture::RandomSpec request;
    request.seed = seed;
    request.files = fat16 ? 90 : 40;
    request.dirs = fat16 ? 9 : 5;
    if (seed % 2) request.geometry.volume_label = "SEEDED";
    if (fat16) {
        request.geometry.sectors_per_cluster = 4;
        request.geometry.total_sectors = 32768;
        request.geometry.root_entries = 512;
        request.geometry.media = 0xF8;
    }
    return fixture::make_fragmented(request);
}

struct ModeCase {
    const char* what;
    std::vector<std::string> args;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.what; }

class OwnerSearchRun : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OwnerSearchRun, SameListingAndImageWithoutTheOwnerTable) {
    const std::vector<std::string>& args = GetParam().args;
    const bool high_speed = std::find(args.begin(), args.end(), "-h") != args.end();
    for (const bool fat16 : {false, true}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(fat16 ? "FAT16" : "FAT12") + " seed " + std::to_string(seed));
            const std::vector<uint8_t> image = volume(seed, fat16);
            ASSERT_FALSE(image.empty());
            const Outcome owner = run(image, args, Search::owner_table, 0);
            ASSERT_EQ(owner.rc, 0) << owner.out << owner.err;
            ASSERT_EQ(owner.owner_present, 1);
            ASSERT_NE(owner.image, image) << "the volume should need work";

            const uint32_t conv = without_owner_table(owner, high_speed);
            const Outcome indexed = run(image, args, Search::index, conv);
            const Outcome linear = run(image, args, Search::linear, conv);
            ASSERT_EQ(indexed.owner_present, 0) << indexed.out;
            ASSERT_EQ(linear.rc, 0) << linear.out << linear.err;

            EXPECT_EQ(indexed.rc, linear.rc);
            EXPECT_EQ(indexed.out, linear.out);
            EXPECT_EQ(indexed.err, linear.err);
            EXPECT_TRUE(indexed.image == linear.image) << "images differ from the search's";
            EXPECT_TRUE(indexed.image == owner.image) << "images differ from the owner table's";
            EXPECT_EQ(count_line(indexed.out), count_line(owner.out));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OwnerSearchRun,
    ::testing::Values(ModeCase{"disk_order", {"-a", "-i"}}, ModeCase{"high_speed", {"-a", "-i", "-h"}},
                      ModeCase{"entry_order", {"-a", "-i", "-e"}},
                      ModeCase{"fixed_and_preceding", {"-a", "-i", "-f*.EXE", "-p*.COM", "-p\\D"}},
                      ModeCase{"entry_order_with_preceding_dirs", {"-a", "-i", "-e", "-p\\D"}},
                      ModeCase{"safety_mode", {"-a", "-s", "-f*.TXT"}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace velk
