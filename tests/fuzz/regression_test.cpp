// Inputs the fuzz targets once found faults with, and the seeds they start
// from, run again through the same in-memory harnesses: each must end
// cleanly (no crash, no sanitizer report in the sanitizer build). Each
// target keeps its seeds in fuzz/corpus/NAME and its findings in
// tests/fuzz/regressions/NAME.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fuzz_harnesses.h"
#include "support/volume_pipeline.h"

namespace {

struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
    // The least number of seeds that must get all the way (sound seeds do);
    // a harness that stops reaching the code it fuzzes fails here.
    int seeds_through;
};

std::vector<std::filesystem::path> files_in(const std::string& dir) {
    std::vector<std::filesystem::path> out;
    if (std::filesystem::is_directory(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

int replay(const Target& t, const std::vector<std::filesystem::path>& files) {
    int through = 0;
    for (const auto& p : files) {
        SCOPED_TRACE(p.string());
        std::ifstream f(p, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        through += t.run(bytes.data(), bytes.size()) > 0 ? 1 : 0;
    }
    return through;
}

class FuzzRegressions : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, EveryKeptInputEndsCleanly) {
    const Target& t = GetParam();
    const std::string name = t.name;
    // The report walks the volume target's seeds.
    const auto seeds = files_in(VELK_SOURCE_DIR "/fuzz/corpus/" + (name == "report" ? std::string("volume") : name));
    ASSERT_FALSE(seeds.empty());
    EXPECT_GE(replay(t, seeds), t.seeds_through);
    replay(t, files_in(VELK_SOURCE_DIR "/tests/fuzz/regressions/" + name));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions,
                         ::testing::Values(Target{"volume", velk::test::run_volume_pipeline, 1},
                                           Target{"journal", velk::test::run_journal_restart, 1},
                                           Target{"journal_commit", velk::test::run_committed_journal_restart, 8},
                                           Target{"journal_held", velk::test::run_held_area, 2},
                                           Target{"journal_index", velk::test::run_journal_index, 1},
                                           Target{"data_file", velk::test::run_data_file, 1},
                                           Target{"locator", velk::test::run_volume_location, 3},
                                           Target{"report", velk::test::run_report_walk, 1},
                                           Target{"fat32", velk::test::run_fat32_reading, 3},
                                           Target{"device_identity", velk::test::run_device_identity, 3},
                                           Target{"fat32_dirs", velk::test::run_fat32_dirs, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
