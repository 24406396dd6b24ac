// The memory plan of a FAT32 run, through the built command: the lines of a
// FAT16 run with the volume's figures (4-byte per-cluster tables, the owner
// table always), and a velk: line for each memory setting that does not
// bind it; with -i, a velk: line for what the nine fields cannot say.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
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

// The count of the tree keeps the clusters it read for the load: no
// directory cluster is asked of the drive twice (the run's requests from
// VELK_IO_TRACE; the data area holds nothing else a run without moves reads).
TEST(Fat32MemoryPlan, TheCountAndTheLoadReadEachDirectoryClusterOnce) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("card.img");
    const Fat32Geometry g{};
    ASSERT_TRUE(make_fat32_image(img, g));
    ASSERT_TRUE(fragment_fat32_image(img, g.cluster_bytes()));
    const std::string trace = dir.file("io.trace");
    const ProcessResult r =
        run_process({VELK_BINARY, {"-a", "-d", "C:"}, {{"VELK_DRIVE_C", img}, {"VELK_IO_TRACE", trace}}, "", dir.path()});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::vector<uint8_t> boot = read_bytes(img, 0, 512);
    ASSERT_EQ(boot.size(), 512u);
    const auto le = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int k = bytes - 1; k >= 0; --k) v = v << 8 | boot[at + k];
        return v;
    };
    const uint64_t data_at = (le(14, 2) + le(16, 1) * le(36, 4)) * le(11, 2);
    std::ifstream in(trace);
    std::string device, kind;
    uint64_t offset = 0, length = 0;
    std::map<uint64_t, int> asked;
    while (in >> device >> kind >> offset >> length)
        if (device == "drive" && kind == "r" && offset >= data_at) ++asked[offset];
    EXPECT_GT(asked.size(), 5u) << "the fragmented tree should span clusters";
    for (const auto& [at, times] : asked) EXPECT_EQ(times, 1) << "cluster at byte " << at;
}

}  // namespace
}  // namespace velk::test
