// The memory plan of a FAT32 run, through the built command: the lines of a
// FAT16 run with the volume's figures (4-byte per-cluster tables, the owner
// table always), and a velk: line for each memory setting that does not
// bind it; with -i, a velk: line for what the nine fields cannot say.
#include <gtest/gtest.h>

#include <regex>

#include "support/fat32_images.h"
#include "support/process_runner.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

TEST(Fat32MemoryPlan, FatSixteenLinesWithTheVolumesFiguresAndNotesForTheDosMemory) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("card.img");
    ASSERT_TRUE(make_fat32_image(img, Fat32Geometry{}));
    const ProcessResult r = run_process({VELK_BINARY,
                                         {"-d", "-i", "-xt", "C:"},
                                         {{"VELK_DRIVE_C", img}, {"VELK_CONV_KB", "300"}},
                                         "",
                                         dir.path()});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Max_Clu  ([0-9]+)\n"))) << r.out;
    const long max_clu = std::stol(m[1]);
    EXPECT_GT(max_clu, 65535);
    const std::string table = std::to_string((max_clu + 1) * 4);
    EXPECT_NE(r.out.find("Num_Dir  0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Allocate memory for FAT. [" + table + " bytes * 3]\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Allocate memory. \\[[0-9]+ bytes\\]\nMax \\[[0-9]+\\] directory "
                                                    "entries.\nGet File Allocation Table.\nGet all Directories.\n")))
        << r.out;
    EXPECT_NE(r.out.find("Use memory  [" + table + " bytes]\n"), std::string::npos) << "the owner table: " << r.out;
    EXPECT_EQ(r.out.find("(EMB)"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("velk: FAT32: the root directory is a cluster chain from cluster 2, FSInfo in sector 1, "
                         "backup boot sector 6, every FAT copy kept the same\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("velk: -xt (XMS) does not apply to a FAT32 volume: its directory entries are held in host "
                         "memory, sized by the volume\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("velk: VELK_CONV_KB does not bind a FAT32 run"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace velk::test
