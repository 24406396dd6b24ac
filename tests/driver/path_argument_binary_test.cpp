// The built command pointed at an image by its path, as a Linux user names
// it: the path maps the current drive for the run, with or without an
// offset, before or after the switches; a path with a drive letter, two
// paths or a missing file are parameter errors.
#include <gtest/gtest.h>

#include "support/mkfs_images.h"
#include "support/process_runner.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// Runs the built binary in a scratch directory against images made by mkfs.fat and mtools, then
// judges it by exit status, output text and the image's bytes afterwards. Demo and refused runs
// must leave those bytes unchanged, so each test reads the image before and after. The automatic
// run is instead bracketed by two reports, and fsck.fat checks the result. Two suites are
// table-driven: one takes its rows from mkfs_images(), the other from the refusal cases listed at
// the end.
const std::string kBanner = "VELK.EXE ver.2.11  FAT12/FAT16 disk optimiser\n";

class PathDemo : public ::testing::TestWithParam<MkfsImage> {};

TEST_P(PathDemo, DemoRunReadsTheNamedImage) {
    ScratchDir dir;
    const std::string img = dir.file("disk.img");
    ASSERT_TRUE(GetParam().make(img));
    const std::vector<uint8_t> before = read_file(img);
    // No -a is given, so the "y" answers the start question. No drive mapping is passed either, so
    // the path argument has to supply drive C, which the echo below reports.
    ProcessResult r = run_process({VELK_BINARY, {img + GetParam().suffix, "-d"}, {}, "y", dir.path()});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Drive : C\nOptions : d \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Get all Directories.\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(img), before);
}

INSTANTIATE_TEST_SUITE_P(Mkfs, PathDemo, ::testing::ValuesIn(mkfs_images()),
                         [](const ::testing::TestParamInfo<MkfsImage>& i) { return std::string(i.param.name); });

// A floppy whose last file is in two pieces around a deleted one's gap.
bool make_fragmented_floppy(const ScratchDir& dir, const std::string& img) {
    // Carries its own blanks on both ends because it is spliced between a command name and its
    // first operand.
    const std::string at = " -i " + img + " ";
    // Order makes the fragmentation. With 512-byte clusters A takes 6, B 10 and A2 6; deleting B
    // leaves a 10-cluster gap fenced in by A2, so C's 18 clusters fill it and the last 8 land
    // behind A2. The && chain stops at the first step that fails.
    return run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440") &&
           write_file(dir.file("a"), std::vector<uint8_t>(3000, 'a')) &&
           write_file(dir.file("b"), std::vector<uint8_t>(5000, 'b')) &&
           write_file(dir.file("c"), std::vector<uint8_t>(9000, 'c')) &&
           run_quiet("mcopy" + at + dir.file("a") + " ::A.TXT") &&
           run_quiet("mcopy" + at + dir.file("b") + " ::B.TXT") &&
           run_quiet("mcopy" + at + dir.file("a") + " ::A2.TXT") &&
           run_quiet("mdel" + at + "::B.TXT") && run_quiet("mcopy" + at + dir.file("c") + " ::C.TXT");
}

TEST(PathArgument, AutoRunDefragmentsTheNamedImage) {
    ScratchDir dir;
    const std::string img = dir.file("floppy.img");
    ASSERT_TRUE(make_fragmented_floppy(dir, img));
    ProcessResult before = run_process({VELK_BINARY, {"--report", img}, {}, "", dir.path()});
    ASSERT_EQ(before.exit_status, 0) << before.err;
    // Without this the "0 fragmented" check after the run could pass on a volume that never needed
    // work.
    ASSERT_NE(before.out.find("files              3, 1 fragmented"), std::string::npos) << before.out;

    ProcessResult r = run_process({VELK_BINARY, {"-a", img}, {}, "", dir.path()});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_TRUE(run_quiet("fsck.fat -n " + img));
    ProcessResult after = run_process({VELK_BINARY, {"--report", img}, {}, "", dir.path()});
    EXPECT_NE(after.out.find("files              3, 0 fragmented"), std::string::npos) << after.out;
    // The SVG title names the image the path argument mapped.
    ProcessResult map = run_process({VELK_BINARY, {"--map=" + dir.file("m.svg"), img}, {}, "", dir.path()});
    EXPECT_EQ(map.exit_status, 0) << map.err;
    const std::vector<uint8_t> svg = read_file(dir.file("m.svg"));
    EXPECT_NE(std::string(svg.begin(), svg.end()).find("(" + img + ")"), std::string::npos);
}

TEST(PathArgument, RelativePathAndOffsetFromTheWorkingDirectory) {
    ScratchDir dir;
    // 32256 is 63 sectors of 512 bytes in front of the volume, and 1474560 is 1440 KiB for the
    // volume itself.
    ASSERT_TRUE(write_file(dir.file("card.img"), std::vector<uint8_t>(32256 + 1474560, 0)));
    // mkfs.fat counts --offset in sectors, while the @@ suffix below counts bytes: 63 * 512 =
    // 32256. The file already exists at full size, so -C is left out.
    ASSERT_TRUE(run_quiet("mkfs.fat -F 12 --invariant --offset=63 " + dir.file("card.img") + " 1440"));
    ProcessResult r = run_process({VELK_BINARY, {"--report", "card.img@@32256"}, {}, "", dir.path()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("Report of drive C:", 0), 0u) << r.out;
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // "IMG" stands for the image's path
    std::string note = "";          // the "velk: " line after the error, when the word can be explained
};

class PathRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PathRefused, IsAParameterErrorAndLeavesTheImageAlone) {
    ScratchDir dir;
    const std::string img = dir.file("floppy.img");
    ASSERT_TRUE(run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440"));
    // A real second image, so that two_paths and bad_offset are not refused merely because the
    // file is missing.
    ASSERT_TRUE(run_quiet("cp " + img + " " + dir.file("other.img")));
    const std::vector<uint8_t> before = read_file(img);
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(a == "IMG" ? img : a);
    // C: is mapped to a valid image, so the drive-and-path cases fail for the combination and not
    // for an unmapped drive.
    ProcessResult r = run_process({VELK_BINARY, args, {{"VELK_DRIVE_C", img}}, "", dir.path()});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, kBanner);
    // Compared whole: a case with an empty note also requires that no explaining line is printed.
    EXPECT_EQ(r.err, "Error : Parameter error.\n" + GetParam().note);
    EXPECT_EQ(read_file(img), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathRefused,
                         ::testing::Values(RefusedCase{"drive_and_path", {"-a", "C:", "IMG"}},
                                           RefusedCase{"path_and_drive", {"-a", "IMG", "c:"}},
                                           RefusedCase{"two_paths", {"-a", "IMG", "other.img"}},
                                           RefusedCase{"missing_file", {"-a", "missing.img"},
                                                       "velk: missing.img: no such file\n"},
                                           RefusedCase{"directory", {"-a", "."},
                                                       "velk: .: a directory; name an image file or a block device\n"},
                                           RefusedCase{"bad_offset", {"-a", "other.img@@12k"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::test
