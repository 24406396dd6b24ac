// The replay of a run being finished: groups before the newest recorded one
// are skipped, the newest is redone, later ones are carried out.
#include <gtest/gtest.h>

#include "relocate/group_replay.h"

namespace velk::test {
namespace {

// One group key and the mode the replay must give it.
struct ModeRow {
    GroupKey key;
    GroupMode mode;
};

TEST(GroupReplay, TellsEachGroupByItsPlaceBeforeAtOrAfterTheNewest) {
    // Two clusters of 512 bytes, one for each place in dest. The image keeps a pointer to them, so
    // this vector must outlive the replay.
    const std::vector<uint8_t> contents(2 * 512, 0x5A);
    const GroupReplay replay(RecordedGroup{
        .key = {7, PHASE_BATCH, 2},
        .image = BatchImage{.first_step = 7, .steps = 30, .dest = {40, 41}, .contents = contents.data(),
                            .cluster_bytes = 512, .part = 2, .region_budget = 8},
        .failed = {12, 40},
        .replaced = {{12, 90}}});
    // Keys compare by steps first, then phase, then part: at 7 steps the checkpoint comes before
    // the batch and the final group after it. The last row is the checkpoint behind the recorded
    // batch, 7 + 30 = 37 steps.
    for (const ModeRow& r : {ModeRow{{0, PHASE_BATCH, 0}, GroupMode::skip},
                             ModeRow{{7, PHASE_CHECKPOINT, 0}, GroupMode::skip},
                             ModeRow{{7, PHASE_BATCH, 1}, GroupMode::skip},
                             ModeRow{{7, PHASE_BATCH, 2}, GroupMode::redo},
                             ModeRow{{7, PHASE_BATCH, 3}, GroupMode::live},
                             ModeRow{{7, PHASE_FINAL, 0}, GroupMode::live},
                             ModeRow{{37, PHASE_CHECKPOINT, 0}, GroupMode::live}})
        EXPECT_EQ(replay.mode(r.key), r.mode) << r.key.steps << "/" << int{r.key.phase} << "/" << r.key.part;
    const auto redo = replay.redo_batch();
    ASSERT_TRUE(redo);
    EXPECT_EQ(redo->first_step, 7u);
    EXPECT_EQ(redo->steps, 30u);
    EXPECT_EQ(redo->region_budget, 8u);
    ASSERT_TRUE(replay.redo_image());
    EXPECT_EQ(replay.redo_image()->contents, contents.data()) << "the journal's copy, not another";
    // Cluster 12 failed and was replaced by 90. Cluster 40 failed without a replacement, told by
    // 0, which is no data cluster since those start at 2. Cluster 41 is in neither list and counts
    // as written.
    EXPECT_TRUE(replay.outcome(12).failed);
    EXPECT_EQ(replay.outcome(12).replaced_by, 90);
    EXPECT_TRUE(replay.outcome(40).failed);
    EXPECT_EQ(replay.outcome(40).replaced_by, 0);
    EXPECT_FALSE(replay.outcome(41).failed);
}

TEST(GroupReplay, ANewestGroupThatIsNoBatchHasNothingToRedoFrom) {
    for (const uint8_t phase : {PHASE_CHECKPOINT, PHASE_FINAL}) {
        const GroupReplay replay(RecordedGroup{.key = {5, phase, 0}});
        EXPECT_FALSE(replay.redo_batch()) << int{phase};
        EXPECT_EQ(replay.redo_image(), nullptr) << int{phase};
        // The mode is still redo, so a caller cannot conclude from it that there is a batch or an
        // image to use; both have to be tested first.
        EXPECT_EQ(replay.mode(GroupKey{5, phase, 0}), GroupMode::redo);
        EXPECT_EQ(replay.mode(GroupKey{2, PHASE_BATCH, 0}), GroupMode::skip);
    }
}

}  // namespace
}  // namespace velk::test
