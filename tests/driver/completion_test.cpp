#include <gtest/gtest.h>

#include <ostream>

#include "driver/driver.h"
#include "run_journal.h"
#include "relocate/group_replay.h"
#include "relocate/in_place_writes.h"
#include "relocate/write_group.h"
#include "support/small_volume.h"

namespace velk::test {
namespace {

struct CompletionCase {
    const char* name;
    bool auto_start, demo;
    std::string keys;
    std::vector<uint32_t> failing_writes;  // sectors; 1 is FAT copy 1, 3 the root
    int status;
    std::vector<std::string> err_has;
    bool written;  // any write reached the drive
    bool moved;    // the new layout is on the drive
};
std::ostream& operator<<(std::ostream& os, const CompletionCase& c) { return os << c.name; }

class Completion : public ::testing::TestWithParam<CompletionCase> {};

// Root: A (4), B (6, 3): in disk order B comes first and is packed into 2, 3;
// A stays.
TEST_P(Completion, RunsTheStagesInOrder) {
    const CompletionCase& cc = GetParam();
    SmallVolume v(8);
    v.add_file({"A       TXT", {4}, {}});
    v.add_file({"B       TXT", {6, 3}, {}});
    v.finish(false);
    v.ctx.tbl.loaded_blocks = {{0, 2, 0}};
    v.ctx.tbl.next_pos = 2;
    v.ctx.opt.opt_auto = cc.auto_start;
    v.ctx.opt.opt_demo = cc.demo;
    v.fp.keyboard.type(cc.keys);
    v.fp.clock.step = 3725;  // each stage takes one hour, two minutes and five seconds
    for (uint32_t s : cc.failing_writes) v.drive().fail_write.insert(s);
    const auto before = v.drive().bytes;

    EXPECT_EQ(analyze_relocate_complete(v.ctx), cc.status == 0 ? 0 : -1);
    const std::string& err = v.fp.console.err_text;
    EXPECT_EQ(err.rfind(std::string(14, ' ') + std::string(20, '_') + "\rAnalyzing ... ", 0), 0u) << err;
    for (const auto& s : cc.err_has) EXPECT_NE(err.find(s), std::string::npos) << s << "\n" << err;
    EXPECT_EQ(v.drive().bytes != before, cc.written);
    if (cc.moved) {
        EXPECT_EQ(v.chain_of(1), (std::vector<uint16_t>{2, 3}));
        EXPECT_EQ(v.read_cluster(2), v.loaded[6]);
        EXPECT_EQ(v.read_cluster(3), v.loaded[3]);
        EXPECT_EQ(v.chain_of(0), (std::vector<uint16_t>{4}));
    }
    const std::string& out = v.fp.console.out_text;
    const bool ran = cc.status == 0 || !cc.failing_writes.empty();
    EXPECT_EQ(out.find("Analyze time :   1:02:05 \nExecute time :   1:02:05 \n") != std::string::npos, ran) << out;
    EXPECT_EQ(out.find("\nWrite (new)FAT & Directories to DISK.\n") != std::string::npos, ran && !cc.demo);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Completion,
    ::testing::Values(
        CompletionCase{"auto_start", true, false, "", {}, 0, {"Complete.\n"}, true, true},
        CompletionCase{"answer_yes_after_other_key", false, false, "xY", {}, 0,
                       {"\aStart O.K.  y/n ? x\n\aStart O.K.  y/n ? Y\n", "Complete.\n"}, true, true},
        CompletionCase{"answer_no", false, false, "n", {}, 255, {"Program abort.\n"}, false, false},
        CompletionCase{"end_of_input_is_no", false, false, "", {}, 255, {"Program abort.\n"}, false, false},
        CompletionCase{"demo_writes_nothing", true, true, "", {}, 0, {"Complete.\n"}, false, false},
        CompletionCase{"final_fat_write_fails", true, false, "", {1}, 255,
                       {"Error : Can't write the new FAT to DISK.\n", "Complete.\n"}, true, false},
        CompletionCase{"directory_write_fails", true, false, "", {3}, 255,
                       {"Error : Can't write all Directories to DISK.\n", "Complete.\n"}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Completion, ACheckpointFailureIsAWarningAndTheRunGoesOn) {
    SmallVolume v(8);
    v.add_file({"A       TXT", {4}, {}});
    v.add_file({"B       TXT", {6, 3}, {}});
    v.finish(false);
    v.ctx.tbl.loaded_blocks = {{0, 2, 0}};
    v.ctx.opt.opt_auto = 1;
    v.ctx.opt.opt_safety = 1;
    // Copy 1's sector fails at the checkpoint; the final store fails as well.
    v.drive().fail_write.insert(1);
    EXPECT_EQ(analyze_relocate_complete(v.ctx), -1);
    EXPECT_NE(v.fp.console.err_text.find("Warning : Can't write FAT at safety checkpoint.\n"), std::string::npos)
        << v.fp.console.err_text;
    EXPECT_NE(v.fp.console.err_text.find("Complete.\n"), std::string::npos);
}

// A journal's layer over the writes that stops the relocation at its first
// batch, for one reason or another: a data batch cannot be recorded, or the
// batch being finished is not the one it recorded (a replay that redoes the
// first batch from an image of none of its moves). Whatever it lets through
// is written in place.
class StoppingWrites : public GroupWrites {
public:
    StoppingWrites(RunContext& ctx, RelocationStop how) : in_place_(ctx), how_(how) {}
    const GroupReplay* replay() const { return how_ == RelocationStop::log_mismatch ? &replay_ : nullptr; }
    bool begin(const WriteGroup& group) override {
        return (group.key.phase != PHASE_BATCH || how_ != RelocationStop::log_write) && in_place_.begin(group);
    }
    bool write_runs(const std::vector<ClusterNo>& dest, const std::vector<const uint8_t*>& content,
                    bool merge) override {
        return in_place_.write_runs(dest, content, merge);
    }
    int write_cluster(ClusterNo c, const uint8_t* content) override { return in_place_.write_cluster(c, content); }
    int write_replacement(ClusterNo failed, ClusterNo c, const uint8_t* content) override {
        return in_place_.write_replacement(failed, c, content);
    }
    int write_sectors(uint32_t first, uint16_t count, const uint8_t* bytes) override {
        return in_place_.write_sectors(first, count, bytes);
    }
    void flush() override { in_place_.flush(); }
    void commit() override { in_place_.commit(); }

private:
    InPlaceWrites in_place_;
    RelocationStop how_;
    GroupReplay replay_{RecordedGroup{GroupKey{0, PHASE_BATCH}}};
};

// The host's hook around the writes, noting how it was completed.
class NotingJournal : public RunJournal {
public:
    explicit NotingJournal(GroupWrites& writes) : writes_(writes) {}
    bool begin(RunContext& ctx) override {
        ctx.journaled_writes = &writes_;
        return true;
    }
    void complete(RunContext& ctx) override {
        ctx.journaled_writes = nullptr;
        completed_with.push_back(ctx.xfer.stop);
    }
    std::vector<RelocationStop> completed_with;

private:
    GroupWrites& writes_;
};

struct StopCase {
    const char* name;
    RelocationStop how;
    const char* told;  // without a journal
};

class ARelocationThatStops : public ::testing::TestWithParam<StopCase> {};

// Each reason reaches the completion stage as itself: a journal is told it
// and says it; without one the stage says it, and nothing more is written.
TEST_P(ARelocationThatStops, IsToldItsReasonWithAndWithoutAJournal) {
    for (bool with_journal : {true, false}) {
        SmallVolume v(8);
        v.add_file({"A       TXT", {4}, {}});
        v.add_file({"B       TXT", {6, 3}, {}});
        v.finish(false);
        v.ctx.tbl.loaded_blocks = {{0, 2, 0}};
        v.ctx.opt.opt_auto = 1;
        StoppingWrites writes(v.ctx, GetParam().how);
        NotingJournal journal(writes);
        if (with_journal) v.ctx.run_journal = &journal;
        else v.ctx.journaled_writes = &writes;  // a layer without the host's hook around it
        v.ctx.replay = writes.replay();
        const auto before = v.drive().bytes;
        EXPECT_EQ(analyze_relocate_complete(v.ctx), -1);
        EXPECT_EQ(v.ctx.xfer.stop, GetParam().how);
        const std::string& err = v.fp.console.err_text;
        if (with_journal) {
            EXPECT_EQ(journal.completed_with, std::vector<RelocationStop>{GetParam().how});
            EXPECT_EQ(err.find("velk: "), std::string::npos) << "the journal speaks for itself\n" << err;
        } else {
            EXPECT_NE(err.find(std::string("velk: the relocation on drive C: stopped (") + GetParam().told + ")"),
                      std::string::npos)
                << err;
        }
        EXPECT_EQ(err.find("Complete."), std::string::npos);
        EXPECT_EQ(v.fp.console.out_text.find("Write (new)FAT"), std::string::npos);
        EXPECT_TRUE(v.drive().bytes == before) << "nothing of the stopped batch reached the drive";
    }
}

INSTANTIATE_TEST_SUITE_P(Reasons, ARelocationThatStops,
                         ::testing::Values(StopCase{"log_write", RelocationStop::log_write,
                                                    "its write log could not be written"},
                                           StopCase{"log_mismatch", RelocationStop::log_mismatch,
                                                    "a group being finished is not the one its log holds"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::test
