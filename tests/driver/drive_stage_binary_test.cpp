// The drive stage of the built command over volumes made by mkfs.fat: the
// nine drive-parameter lines show the BPB, refusals stop with their message,
// and no run changes an image by a byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "text/format.h"
#include "support/mkfs_images.h"
#include "support/process_runner.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// Reads a little-endian 16-bit value byte by byte, because BPB fields may lie at odd offsets, such
// as 11.
uint16_t w(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

// The nine lines, computed from the boot sector the way DOS derives them.
std::string expected_lines(const uint8_t* bpb) {
    const uint32_t bps = w(bpb + 11);
    // The root directory follows the reserved sectors and all FAT copies. With 1 reserved sector
    // and 2 FATs of 9 sectors it starts at sector 19.
    const uint32_t root = w(bpb + 14) + bpb[16] * w(bpb + 22);
    // Root entries take 32 bytes each, rounded up to whole sectors: 224 entries fill 14 sectors of
    // 512 bytes, so a root at 19 puts the data at 33.
    const uint32_t data = root + (w(bpb + 17) * 32u + bps - 1) / bps;
    // A 16-bit total of zero means that the count is in the 32-bit field at offset 32.
    const uint32_t total = w(bpb + 19) ? w(bpb + 19)
                                       : (bpb[32] | bpb[33] << 8 | bpb[34] << 16 | static_cast<uint32_t>(bpb[35]) << 24);
    // Two values are not the plain BPB numbers: Sec_Clu is shown as sectors per cluster less one,
    // and Max_Clu is the highest cluster number. Clusters count from 2, so 2847 of them end at
    // 2848.
    return strfmt("Sec_Len  %u\nSec_Clu  %u\nRes_Sec  %u\nFat_Num  %u\nNum_Dir  %u\n"
                  "Sta_Dat  %u\nMax_Clu  %u\nSec_Fat  %u\nSta_Dir  %u\n",
                  bps, bpb[13] - 1u, w(bpb + 14), bpb[16], w(bpb + 17), data,
                  (total - data) / bpb[13] + 1, w(bpb + 22), root);
}

class DriveStage : public ::testing::TestWithParam<MkfsImage> {};

// The expected 128 bytes of directory memory are four entries of 32 bytes.
TEST_P(DriveStage, InfoShowsTheBpbAndTheImageStaysUnchanged) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("disk.img");
    ASSERT_TRUE(GetParam().make(img));
    // In mtools, @@ and a number give the byte offset of the volume inside the image, so the same
    // commands serve images whose volume does not start at byte 0.
    ASSERT_TRUE(run_quiet("echo hello > " + dir.file("h.txt") + " && mmd -i " + img + "@@" +
                          std::to_string(GetParam().base) + " ::SUB && mcopy -i " + img + "@@" +
                          std::to_string(GetParam().base) + " " + dir.file("h.txt") + " ::SUB/H.TXT"));
    // Taken after mmd and mcopy have changed the image, so that any later difference comes from
    // the run itself.
    const std::vector<uint8_t> before = read_file(img);
    ProcessResult r = run_process(
        {VELK_BINARY, {"-i", "-d", "C:"}, {{"VELK_DRIVE_C", img + GetParam().suffix}}, "", dir.path()});
    const std::string lines = "Get DPB.\n" + expected_lines(before.data() + GetParam().base);
    EXPECT_NE(r.out.find(lines), std::string::npos) << r.out << r.err;
    // SUB, its ".", ".." and H.TXT.
    EXPECT_NE(r.out.find("Get all Directories.\nUse memory for Dir. [128 bytes]\n"), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(read_file(img), before);
}

INSTANTIATE_TEST_SUITE_P(Mkfs, DriveStage, ::testing::ValuesIn(mkfs_images()),
                         [](const ::testing::TestParamInfo<MkfsImage>& i) {
                             return std::string(i.param.name);
                         });

// The length is compared first, since the unsigned subtraction would wrap for a string shorter
// than the tail.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The two flags give three situations: no mapping at all, a mapping to a file that does not exist,
// and a mapping to a file that is no FAT volume.
struct RefusalRow {
    const char* name;
    bool make_text_file;
    bool map;
    const char* hint;  // what the velk: line after the error says
};
class DriveStageRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(DriveStageRefusal, CantReadDeviceParameterBlock) {
    ScratchDir dir;
    const std::string file = dir.file("notes.txt");
    if (GetParam().make_text_file) write_file(file, std::vector<uint8_t>(4096, 'x'));
    std::map<std::string, std::string> env;
    if (GetParam().map) env["VELK_DRIVE_C"] = file;
    ProcessResult r = run_process({VELK_BINARY, {"-i", "C:"}, env, "", dir.path()});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(ends_with(r.out, "Get DPB.\n")) << r.out;
    // The program's message, then one line of velk's own saying why.
    const std::string error = "Error : Can't read Device Parameter Block. \n";
    // Searched from the end, so what follows the match is only the text printed after the last
    // such error.
    const size_t at = r.err.rfind(error);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string hint = r.err.substr(at + error.size());
    // A match at position 0, the only place this search looks, means that the hint begins with
    // these words.
    EXPECT_EQ(hint.rfind("velk: drive C: ", 0), 0u) << hint;
    // The first line break must be the last character, which makes the hint exactly one line. An
    // empty hint is caught by the check above.
    EXPECT_EQ(hint.find('\n'), hint.size() - 1) << hint;
    EXPECT_NE(hint.find(GetParam().hint), std::string::npos) << hint;
    if (GetParam().make_text_file) {
        EXPECT_EQ(read_file(file), std::vector<uint8_t>(4096, 'x'));
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveStageRefusal,
                         ::testing::Values(RefusalRow{"unmapped", false, false,
                                                      "is not mapped; name an image (velk -a disk.img) or map it "
                                                      "(--drive=C:PATH or VELK_DRIVE_C=PATH)"},
                                           RefusalRow{"missing_file", false, true,
                                                      "notes.txt: No such file or directory (from VELK_DRIVE_C)"},
                                           RefusalRow{"not_a_fat_file", true, true,
                                                      "notes.txt: not a FAT volume: "}),
                         [](const ::testing::TestParamInfo<RefusalRow>& i) {
                             return std::string(i.param.name);
                         });

// The output has to end at the parameter block stage, with the lock reported instead of any later
// step.
TEST(DriveStage, LockedVolumeStopsBeforeTheFatIsRead) {
    ScratchDir dir;
    const std::string img = dir.file("floppy.img");
    ASSERT_TRUE(run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440"));
    const std::vector<uint8_t> before = read_file(img);
    // Another program holds the volume.
    int fd = ::open(img.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open descriptor, so it conflicts with the one the child process
    // asks for through its own. It must be held until the run is over, hence the close after it.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // With -a there is no question that could stop the run, so an unchanged image shows that the
    // lock did.
    ProcessResult r = run_process({VELK_BINARY, {"-a", "C:"}, {{"VELK_DRIVE_C", img}}, "", dir.path()});
    ::close(fd);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(ends_with(r.out, "Get DPB.\n")) << r.out;
    EXPECT_TRUE(ends_with(r.err, "Error : Drive C: is in use by another program. \n")) << r.err;
    EXPECT_EQ(read_file(img), before);
}

}  // namespace
}  // namespace velk::test
