// Safety checkpoints that send only what changed, against the full rewrite:
// the same runs on volumes made by mkfs.fat and mtools and by the fixture
// builder, once with the drive shadow and once without it (every checkpoint
// a full rewrite), must leave the drive identical at every flush and print
// the same, also when the drive refuses or loses writes to a FAT or a
// directory sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "driver/driver.h"
#include "e2e/images.h"
#include "fixture/fixture.h"
#include "support/checkpoint_run.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

using e2e::Recipe;

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct VolumeCase {
    const char* name;
    Recipe recipe;
};

// The volumes are made once per recipe and shared by the cases.
const std::vector<uint8_t>& volume(Recipe recipe) {
    static std::map<Recipe, std::vector<uint8_t>> made;
    auto it = made.find(recipe);
    if (it != made.end()) return it->second;
    e2e::TempDir tmp;
    const std::string path = tmp.file("volume.img");
    std::vector<uint8_t> bytes;
    if (e2e::make_image(recipe, path, tmp, 11)) bytes = read_file(path);
    return made.emplace(recipe, std::move(bytes)).first->second;
}

const VolumeCase kVolumes[] = {
    {"mtools_floppy_fat12", Recipe::FLOPPY_FAT12},
    {"mtools_fat16_512_byte_clusters", Recipe::FAT16_512},
    {"mtools_fat12_4k_clusters", Recipe::FAT12_4K},
    {"fixture_fat12", Recipe::FIXTURE_FAT12},
    {"fixture_fat16", Recipe::FIXTURE_FAT16},
};

struct CheckpointCase {
    VolumeCase volume;
    int16_t step;
};
std::ostream& operator<<(std::ostream& os, const CheckpointCase& c) {
    return os << c.volume.name << "_s" << c.step;
}

class CheapCheckpoints : public ::testing::TestWithParam<CheckpointCase> {};

TEST_P(CheapCheckpoints, DriveEqualsTheFullRewriteAtEveryFlush) {
    const CheckpointCase& cc = GetParam();
    const std::vector<uint8_t>& image = volume(cc.volume.recipe);
    ASSERT_FALSE(image.empty());
    const auto full = run_velk(image, cc.step, Fault::NONE, true);
    const auto cheap = run_velk(image, cc.step, Fault::NONE, false);
    ASSERT_EQ(full->result, 0) << full->err;
    EXPECT_EQ(cheap->result, 0);
    EXPECT_EQ(cheap->out, full->out);
    EXPECT_EQ(cheap->err, full->err);
    ASSERT_EQ(cheap->fingerprints.size(), full->fingerprints.size());
    for (size_t k = 0; k < full->fingerprints.size(); ++k)
        ASSERT_EQ(cheap->fingerprints[k], full->fingerprints[k]) << "drive differs at flush " << k;
    EXPECT_TRUE(cheap->image == full->image);

    // Two flushes a checkpoint (moved data, then FAT and directories) and
    // three for the final write-back (moved data, FAT, directories).
    const uint64_t checkpoints = cheap->stats.get("checkpoints");
    ASSERT_GE(checkpoints, 2u) << "the volume must be fragmented enough for two checkpoints";
    EXPECT_EQ(full->stats.get("checkpoints"), checkpoints);
    EXPECT_EQ(cheap->fingerprints.size(), 2 * checkpoints + 3);
    EXPECT_EQ(cheap->stats.get("checkpoint_flushes"), 2 * checkpoints);
    EXPECT_EQ(full->stats.get("checkpoint_flushes"), 2 * checkpoints);
    EXPECT_LT(cheap->stats.get("checkpoint_writes") * 2, full->stats.get("checkpoint_writes"));
}

// Between the first flush of a checkpoint and the second lie its FAT writes,
// then its directory writes (the final write-back flushes between the two).
// After the first checkpoint, every request sent changes the drive, and the
// FAT writes per copy are at most two for each FAT entry that changed.
TEST_P(CheapCheckpoints, LaterCheckpointsSendOnlyChanges) {
    const CheckpointCase& cc = GetParam();
    const std::vector<uint8_t>& image = volume(cc.volume.recipe);
    ASSERT_FALSE(image.empty());
    const Layout l = layout_of(image);
    const auto cheap = run_velk(image, cc.step, Fault::NONE, false);
    ASSERT_EQ(cheap->result, 0) << cheap->err;
    const uint32_t entries = static_cast<uint32_t>(cheap->fats.front().size() * 8 / (l.fat16 ? 16 : 12));

    size_t flush = 0;
    std::map<size_t, std::vector<RecordingDos::Op>> writes_after_flush;
    for (const auto& op : cheap->log) {
        if (op.kind == 'f')
            ++flush;
        else
            writes_after_flush[flush].push_back(op);
    }
    const size_t checkpoints = (cheap->fats.size() - 3) / 2;
    uint64_t checked = 0;
    for (size_t j = 1; j <= checkpoints; ++j) {
        const size_t first = 2 * j;  // the flush of the moved data
        const bool final = j == checkpoints;
        uint32_t changed = 0;
        for (uint32_t i = 2; i < entries; ++i)
            changed += fat_entry(cheap->fats[first], i, l.fat16) != fat_entry(cheap->fats[first + 1], i, l.fat16);
        std::vector<RecordingDos::Op> fat_writes, dir_writes;
        bool past_fat = false;
        for (size_t f = first + 1; f <= first + (final ? 2 : 1); ++f) {
            for (const auto& op : writes_after_flush[f]) {
                const bool fat = op.sector >= l.res && op.sector < l.root;
                EXPECT_FALSE(fat && past_fat) << "write-back " << j << ": FAT sector after a directory";
                past_fat = past_fat || !fat;
                (fat ? fat_writes : dir_writes).push_back(op);
            }
        }
        std::vector<uint32_t> per_copy(l.fats, 0);
        for (const auto& op : fat_writes) {
            EXPECT_TRUE(op.changes) << "write-back " << j << " resent FAT sector " << op.sector;
            ++per_copy[(op.sector - l.res) / l.spf];
        }
        for (uint32_t copy = 0; copy < l.fats; ++copy)
            EXPECT_LE(per_copy[copy], 2 * changed) << "write-back " << j << " copy " << copy;
        // A directory moves like a file: where its cluster was carried since
        // the last write-back, the drive may hold its bytes already, but
        // velk cannot know that without reading.
        std::set<uint32_t> moved;
        for (const auto& op : writes_after_flush[first])
            for (uint32_t k = 0; k < op.count; ++k) moved.insert(op.sector + k);
        for (const auto& op : dir_writes) {
            EXPECT_TRUE(op.changes || moved.count(op.sector))
                << "write-back " << j << " resent directory sector " << op.sector;
            ++checked;
        }
        checked += per_copy[0];
    }
    EXPECT_GT(checked, 0u);
}

// -s after every path on the smaller volumes; the 16 MB one takes thousands
// of checkpoints that way, so it runs -s10 and -s2.
std::vector<CheckpointCase> checkpoint_cases() {
    std::vector<CheckpointCase> cases;
    for (const VolumeCase& v : kVolumes) {
        const bool large = v.recipe == Recipe::FIXTURE_FAT16;
        for (int16_t step : {static_cast<int16_t>(large ? 2 : 0), int16_t{10}}) cases.push_back({v, step});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Volumes, CheapCheckpoints, ::testing::ValuesIn(checkpoint_cases()),
                         [](const auto& info) {
                             return std::string(info.param.volume.name) + "_s" +
                                    std::to_string(info.param.step);
                         });

// A drive that refuses or loses writes: the cheap checkpoints must report
// every failure the full rewrite reports, at the same moments, and leave
// the same drive.
struct FaultCase {
    const char* name;
    Fault fault;
    const char* warning;  // printed at every checkpoint, or nullptr
    const char* final_error;
    int result;
};
std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }
class CheapCheckpointFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CheapCheckpointFaults, SameMessagesStatusAndDriveAsTheFullRewrite) {
    const FaultCase& fc = GetParam();
    for (Recipe recipe : {Recipe::FLOPPY_FAT12, Recipe::FAT16_512}) {
        SCOPED_TRACE(static_cast<int>(recipe));
        const std::vector<uint8_t>& image = volume(recipe);
        ASSERT_FALSE(image.empty());
        const auto full = run_velk(image, 0, fc.fault, true);
        const auto cheap = run_velk(image, 0, fc.fault, false);
        EXPECT_EQ(full->result, fc.result) << full->err;
        EXPECT_EQ(cheap->result, full->result);
        EXPECT_EQ(cheap->out, full->out);
        EXPECT_EQ(cheap->err, full->err);
        EXPECT_EQ(cheap->fingerprints, full->fingerprints);
        EXPECT_TRUE(cheap->image == full->image);
        const uint64_t checkpoints = full->stats.get("checkpoints");
        EXPECT_GE(checkpoints, 2u);
        if (fc.warning) {
            EXPECT_EQ(occurrences(cheap->err, fc.warning), checkpoints) << cheap->err;
        }
        if (fc.final_error) {
            EXPECT_EQ(occurrences(cheap->err, fc.final_error), 1u) << cheap->err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheapCheckpointFaults,
    ::testing::Values(
        FaultCase{"refused_last_sector_of_the_first_fat", Fault::FAIL_FAT1,
                  "Warning : Can't write FAT at safety checkpoint.\n",
                  "Error : Can't write the new FAT to DISK.\n", -1},
        FaultCase{"refused_sector_of_the_second_fat", Fault::FAIL_FAT2, nullptr, nullptr, 0},
        FaultCase{"refused_first_root_sector", Fault::FAIL_ROOT,
                  "Warning : Can't write Directories at safety checkpoint.\n",
                  "Error : Can't write all Directories to DISK.\n", -1},
        FaultCase{"refused_subdirectory_sector", Fault::FAIL_SUBDIR, nullptr, nullptr, -1},
        FaultCase{"lost_first_fat_sector", Fault::LOST_FAT1, nullptr, nullptr, 0},
        FaultCase{"lost_first_root_sector", Fault::LOST_ROOT, nullptr, nullptr, 0},
        FaultCase{"lost_subdirectory_sector", Fault::LOST_SUBDIR, nullptr, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::test
