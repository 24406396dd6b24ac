// Inputs the fuzz target once found faults with, and the seed volumes it
// starts from, run again through the same in-memory pipeline: each must end
// cleanly (no crash, no sanitizer report in the sanitizer build).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/volume_pipeline.h"

namespace {

std::vector<std::filesystem::path> inputs() {
    std::vector<std::filesystem::path> out;
    for (const char* dir : {VELK_SOURCE_DIR "/tests/fuzz/regressions", VELK_SOURCE_DIR "/fuzz/corpus"}) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file()) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FuzzRegressions, EveryKeptInputEndsCleanly) {
    auto files = inputs();
    ASSERT_FALSE(files.empty());
    int reached = 0;
    for (const auto& p : files) {
        SCOPED_TRACE(p.filename().string());
        std::ifstream f(p, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        reached += velk::test::run_volume_pipeline(bytes.data(), bytes.size());
    }
    // The seed volumes are sound, so some runs must get through the analysis.
    EXPECT_GT(reached, 0);
}

}  // namespace
