// The built binary on a volume made by mkfs.fat and fragmented with mtools:
// with conventional memory too small for the owner table (VELK_CONV_KB) the
// run must leave exactly the image that a run with room for it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "e2e/e2e_support.h"
#include "e2e/images.h"
#include "fixture/fixture.h"

namespace velk::e2e {
namespace {

RunResult velk(const std::string& image, std::vector<std::string> args, const std::string& conv_kb) {
    args.insert(args.begin(), VELK_BINARY);
    return run(args, {{"VELK_DRIVE_C", image}, {"VELK_CONV_KB", conv_kb}});
}

long number_in(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stol(m[1]) : -1;
}

// The memory lines end with the owner table's own when it was allocated.
bool owner_line(const std::string& out) {
    return std::regex_search(out, std::regex("Use memory  \\[[0-9]+,[0-9]+,[0-9]+ bytes\\]\nUse memory  \\[[0-9]+ bytes\\]\n"));
}

// KB that hold the three per-cluster tables, the entries and the per-entry
// tables with half a table to spare, read from a run's memory lines.
std::string kb_without_owner(const std::string& out, bool high_speed) {
    const long table = number_in(out, "Allocate memory for FAT\\. \\[([0-9]+) bytes \\* 3\\]");
    const long dir = number_in(out, "Use memory for Dir\\. \\[([0-9]+) bytes\\]");
    const long n = dir / 32;
    auto para = [](long bytes) { return (bytes + 15) / 16 * 16; };
    long bytes = 3 * para(table) + dir + para(n) + 2 * para(2 * n) + para(table) / 2;
    if (high_speed) bytes += para(2 * n);
    return std::to_string((bytes + 1023) / 1024);
}

struct BinaryCase {
    const char* name;
    std::vector<std::string> args;
};
std::ostream& operator<<(std::ostream& os, const BinaryCase& c) { return os << c.name; }

class OwnerTableBinary : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(OwnerTableBinary, SameImageWithAndWithoutTheOwnerTable) {
    TempDir tmp;
    const std::string with = tmp.file("with.img"), without = tmp.file("without.img");
    ASSERT_TRUE(make_image(Recipe::FAT16_2K, with, tmp));
    const auto original = fixture::read_file(with);
    ASSERT_TRUE(fixture::write_file(without, original));

    std::vector<std::string> args = GetParam().args;
    args.push_back("C:");
    const RunResult a = velk(with, args, "640");
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    ASSERT_TRUE(owner_line(a.out)) << a.out;
    const bool high_speed = std::find(args.begin(), args.end(), "-h") != args.end();
    const RunResult b = velk(without, args, kb_without_owner(a.out, high_speed));
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    ASSERT_FALSE(owner_line(b.out)) << b.out;

    const auto image_a = fixture::read_file(with);
    EXPECT_TRUE(image_a != original) << "the volume should need work";
    EXPECT_TRUE(fixture::read_file(without) == image_a) << "the images differ";
    const RunResult fsck = run({"fsck.fat", "-n", without});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, OwnerTableBinary,
                         ::testing::Values(BinaryCase{"disk_order", {"-a"}}, BinaryCase{"high_speed", {"-a", "-h"}},
                                           BinaryCase{"entry_order", {"-a", "-e"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::e2e
