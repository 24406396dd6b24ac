// VELK_IO_STATS on the built command: one JSON object of counters at the end
// of every run, whichever way it ends, and the counts of a safety-mode run
// over a volume whose drive refuses or loses a sector.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>

#include "e2e/images.h"
#include "support/checkpoint_run.h"
#include "support/process_runner.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

const char* const kNames[] = {"drive_reads",       "drive_writes",     "drive_flushes",
                              "drive_read_bytes",  "drive_write_bytes", "checkpoints",
                              "checkpoint_writes", "checkpoint_flushes"};

// The counters of a stats file; empty when it is missing or not one object
// of "name": number pairs.
std::map<std::string, uint64_t> read_counters(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    static const std::regex whole(R"(\{("[a-z_]+": [0-9]+(, "[a-z_]+": [0-9]+)*)?\}\n)");
    std::map<std::string, uint64_t> counters;
    if (!std::regex_match(text, whole)) return counters;
    static const std::regex pair(R"re("([a-z_]+)": ([0-9]+))re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it)
        counters[(*it)[1]] = std::stoull((*it)[2]);
    return counters;
}

struct Made {
    TempDir dir;
    std::string image = dir.file("floppy.img");
    std::string stats = dir.file("stats.json");
    bool ok = e2e::make_image(e2e::Recipe::FLOPPY_FAT12, image, dir, 5);
};

ProcessResult velk(Made& m, std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.emplace("VELK_IO_STATS", m.stats);
    env.emplace("VELK_DRIVE_C", m.image);
    return run_process({VELK_BINARY, std::move(args), env, "", m.dir.path()});
}

TEST(IoStatsBinary, SafetyRunCountsItsCheckpointsAndDriveRequests) {
    Made m;
    ASSERT_TRUE(m.ok);
    // In place: a journal adds a flush per batch of moved data.
    const ProcessResult r = velk(m, {"C:", "-a", "-s", "--no-journal"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto c = read_counters(m.stats);
    for (const char* name : kNames) EXPECT_EQ(c.count(name), 1u) << name;
    EXPECT_GE(c.at("checkpoints"), 2u);
    // The moved data, then the FAT and the directories together.
    EXPECT_EQ(c.at("checkpoint_flushes"), 2 * c.at("checkpoints"));
    EXPECT_EQ(c.at("drive_flushes"), c.at("checkpoint_flushes") + 3);
    EXPECT_GT(c.at("checkpoint_writes"), 0u);
    EXPECT_LT(c.at("checkpoint_writes"), c.at("drive_writes"));
    EXPECT_GE(c.at("drive_write_bytes"), 512 * c.at("drive_writes"));
    EXPECT_GE(c.at("drive_read_bytes"), 512 * c.at("drive_reads"));
    EXPECT_GT(c.at("drive_reads"), 0u);
    EXPECT_TRUE(run_quiet("fsck.fat -n " + m.image));
}

struct EndCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    bool reads;  // the drive was read before the end
};
std::ostream& operator<<(std::ostream& os, const EndCase& c) { return os << c.name; }
class IoStatsBinaryEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(IoStatsBinaryEnds, EveryWayOutLeavesTheFile) {
    const EndCase& ec = GetParam();
    Made m;
    ASSERT_TRUE(m.ok);
    const ProcessResult r = velk(m, ec.args, ec.env);
    EXPECT_EQ(r.exit_status, ec.status) << r.err;
    const auto c = read_counters(m.stats);
    for (const char* name : kNames) EXPECT_EQ(c.count(name), 1u) << name;
    if (c.empty()) return;
    EXPECT_EQ(c.at("drive_reads") > 0, ec.reads);
    EXPECT_EQ(c.at("drive_writes"), 0u);
    EXPECT_EQ(c.at("checkpoints"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, IoStatsBinaryEnds,
    ::testing::Values(EndCase{"demo_run", {"C:", "-a", "-s", "-d"}, {}, 0, true},
                      EndCase{"no_at_the_prompt", {"C:", "-s"}, {}, 255, true},
                      EndCase{"unmapped_drive", {"D:", "-a"}, {}, 255, false},
                      EndCase{"memory_setting_not_understood", {"C:", "-a"}, {{"VELK_EMS_PAGES", "lots"}}, 255, false},
                      EndCase{"usage_text", {"-?"}, {}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IoStatsBinary, UnwritablePathIsReportedForTheHost) {
    Made m;
    ASSERT_TRUE(m.ok);
    const ProcessResult r = velk(m, {"-?"}, {{"VELK_IO_STATS", m.dir.file("missing/stats.json")}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.err.find("velk: can't write the I/O counters to "), std::string::npos) << r.err;
}

// The directory write-back passes over unchanged directories also when the
// entries live in EMS or XMS, and the volume ends as the full rewrite leaves it.
class IoStatsBinaryStores : public ::testing::TestWithParam<const char*> {};

TEST_P(IoStatsBinaryStores, ExtendedStoreEndsAsTheFullRewrite) {
    Made m;
    ASSERT_TRUE(m.ok);
    const auto full = run_velk(read_file(m.image), 0, Fault::NONE, true);
    ASSERT_EQ(full->result, 0);
    const ProcessResult r = velk(m, {"C:", "-a", "-s", GetParam()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(read_file(m.image) == full->image);
    EXPECT_EQ(read_counters(m.stats).at("checkpoints"), full->stats.get("checkpoints"));
}

INSTANTIATE_TEST_SUITE_P(Stores, IoStatsBinaryStores, ::testing::Values("-xp4", "-xt64"),
                         [](const auto& info) { return std::string(info.param).substr(1); });

// The command over a drive with a fault at a FAT or directory sector: every
// checkpoint reports what a full rewrite reports, and the volume ends as the
// full rewrite leaves it.
struct DriveFaultCase {
    const char* name;
    Fault fault;
    const char* variable;
    const char* warning;  // once per checkpoint, or nullptr
    int status;
};
std::ostream& operator<<(std::ostream& os, const DriveFaultCase& c) { return os << c.name; }
class IoStatsBinaryFaults : public ::testing::TestWithParam<DriveFaultCase> {};

TEST_P(IoStatsBinaryFaults, SameWarningsAndVolumeAsTheFullRewrite) {
    const DriveFaultCase& fc = GetParam();
    Made m;
    ASSERT_TRUE(m.ok);
    const std::vector<uint8_t> before = read_file(m.image);
    const auto full = run_velk(before, 0, fc.fault, true);
    const std::string sector = std::to_string(fault_sector(before, fc.fault));
    const ProcessResult r = velk(m, {"C:", "-a", "-s"}, {{fc.variable, sector}});
    EXPECT_EQ(r.exit_status, fc.status) << r.err;
    EXPECT_EQ(full->result == 0 ? 0 : 255, fc.status);
    // The screen-clear sequence comes from the start-up, which the
    // in-memory run leaves out.
    EXPECT_EQ(r.err, full->err);
    EXPECT_TRUE(read_file(m.image) == full->image);
    const auto c = read_counters(m.stats);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.at("checkpoints"), full->stats.get("checkpoints"));
    EXPECT_LT(c.at("checkpoint_writes"), full->stats.get("checkpoint_writes"));
    if (fc.warning) {
        size_t n = 0;
        for (size_t at = r.err.find(fc.warning); at != std::string::npos; at = r.err.find(fc.warning, at + 1)) ++n;
        EXPECT_EQ(n, c.at("checkpoints"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IoStatsBinaryFaults,
    ::testing::Values(DriveFaultCase{"refused_fat_sector", Fault::FAIL_FAT1, "VELK_FAIL_WRITE",
                                     "Warning : Can't write FAT at safety checkpoint.\n", 255},
                      DriveFaultCase{"refused_root_sector", Fault::FAIL_ROOT, "VELK_FAIL_WRITE",
                                     "Warning : Can't write Directories at safety checkpoint.\n", 255},
                      DriveFaultCase{"lost_fat_sector", Fault::LOST_FAT1, "VELK_LOST_WRITE", nullptr, 0},
                      DriveFaultCase{"lost_subdirectory_sector", Fault::LOST_SUBDIR, "VELK_LOST_WRITE", nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::test
