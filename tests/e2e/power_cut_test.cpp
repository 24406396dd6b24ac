// velk run under a simulated power cut, as the crash rehearsal runs it, on a
// floppy fragmented by the real tools.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e/images.h"
#include "rehearsal/power_cut.h"
#include "support/process_runner.h"
#include "support/scratch_dir.h"

namespace velk::e2e {
namespace {

using test::read_file;
using test::write_file;

class PowerCutRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        ASSERT_TRUE(make_image(Recipe::FLOPPY_FAT12, tmp.file("original.img"), tmp));
        original = read_file(tmp.file("original.img"));
        const test::ProcessResult full_run = run("");
        ASSERT_EQ(full_run.exit_status, 0) << full_run.err;
        full = read_file(image());
        full_out = full_run.out;
        ASSERT_NE(full, original) << "the sample must need work";
    }
    std::string image() const { return tmp.file("disk.img"); }
    // `velk -a C:` on a fresh copy of the original; `cut` empty: no setting.
    // Without the journal: these runs prove the simulated medium itself, and
    // each starts from the original with nothing left to finish.
    test::ProcessResult run(const std::string& cut, std::vector<std::string> args = {"-a", "--no-journal", "C:"}) {
        EXPECT_TRUE(write_file(image(), original));
        std::map<std::string, std::string> env{{"VELK_DRIVE_C", image()}};
        if (!cut.empty()) env["VELK_POWER_CUT"] = cut;
        return test::run_process({VELK_BINARY, std::move(args), env, "", tmp.path()});
    }
    // The number of write and flush requests of a whole run: the largest N
    // at which the power still fails.
    uint64_t requests_of_a_run() {
        uint64_t cuts = 1, runs_out = 1;
        while (run(std::to_string(runs_out)).exit_status == VELK_POWER_CUT_STATUS) {
            cuts = runs_out;
            runs_out *= 2;
        }
        while (runs_out - cuts > 1) {
            const uint64_t mid = cuts + (runs_out - cuts) / 2;
            (run(std::to_string(mid)).exit_status == VELK_POWER_CUT_STATUS ? cuts : runs_out) = mid;
        }
        return cuts;
    }

    TempDir tmp;
    std::vector<uint8_t> original, full;
    std::string full_out;
};

TEST_F(PowerCutRun, ACutAtTheFirstRequestLeavesTheImageAsItWas) {
    const test::ProcessResult r = run("1");
    EXPECT_EQ(r.exit_status, VELK_POWER_CUT_STATUS) << r.err;
    EXPECT_EQ(read_file(image()), original) << "nothing was held when the power failed";
}

// The output without its clock lines ("Analyze time : ...", "Execute time
// : ..."), which may differ by a second between two runs of a loaded host.
std::string without_times(const std::string& out) {
    std::string kept, line;
    std::istringstream in(out);
    while (std::getline(in, line))
        if (line.find(" time : ") == std::string::npos) kept += line + '\n';
    return kept;
}

TEST_F(PowerCutRun, WithoutACutTheRunIsTheSame) {
    const test::ProcessResult r = run("1000000000:5");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(without_times(r.out), without_times(full_out));
    EXPECT_EQ(read_file(image()), full);
}

TEST_F(PowerCutRun, TheLastRequestCutsAfterEverythingEarlierWasFlushed) {
    const uint64_t n = requests_of_a_run();
    ASSERT_GT(n, 3u);
    const test::ProcessResult last = run(std::to_string(n) + ":3");
    EXPECT_EQ(last.exit_status, VELK_POWER_CUT_STATUS);
    const std::vector<uint8_t> at_last = read_file(image());
    EXPECT_NE(at_last, original) << "the moved data and the FAT were flushed before";
    EXPECT_EQ(run(std::to_string(n + 1)).exit_status, 0);
    EXPECT_EQ(read_file(image()), full);
    // The same setting tears the same way.
    EXPECT_EQ(run(std::to_string(n) + ":3").exit_status, VELK_POWER_CUT_STATUS);
    EXPECT_EQ(read_file(image()), at_last);
}

TEST_F(PowerCutRun, ACutInTheMiddleIsRepeatableForItsSeed) {
    const uint64_t n = requests_of_a_run() / 2;
    std::vector<std::vector<uint8_t>> seen;
    for (const char* seed : {"1", "1", "2"}) {
        EXPECT_EQ(run(std::to_string(n) + ":" + seed).exit_status, VELK_POWER_CUT_STATUS);
        seen.push_back(read_file(image()));
        EXPECT_NE(seen.back(), full) << "seed " << seed;
    }
    EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(PowerCutRun, AMalformedSettingStopsTheRunBeforeItBegins) {
    for (const char* bad : {"0", "", "3:", "x", "1:2:3"}) {
        std::map<std::string, std::string> env{{"VELK_DRIVE_C", image()}, {"VELK_POWER_CUT", bad}};
        EXPECT_TRUE(write_file(image(), original));
        const test::ProcessResult r = test::run_process({VELK_BINARY, {"-a", "C:"}, env, "", tmp.path()});
        EXPECT_EQ(r.exit_status, 255) << bad;
        EXPECT_EQ(r.out, "") << bad;
        EXPECT_EQ(r.err.rfind("velk: VELK_POWER_CUT ", 0), 0u) << r.err;
        EXPECT_EQ(read_file(image()), original);
    }
}

}  // namespace
}  // namespace velk::e2e
