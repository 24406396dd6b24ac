// Whole runs over an in-memory drive and journal, cut short after every
// possible number of writes and started again: the finished image is always
// the one an uninterrupted run writes.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "fixture/fixture.h"
#include "host_journal/budget_journal_store.h"

namespace velk::test {
namespace {

constexpr const char* kJournal = "/vol.img.velk-journal";

struct Outcome {
    int status = 0;
    std::string err;
};

struct Rig {
    std::vector<uint8_t> drive;
    WriteBudget budget;
    BudgetJournalStore store{budget};

    Outcome run(std::vector<std::string> args, long budget_left = -1,
                std::map<std::string, std::string> env = {{"VELK_BATCH_CLUSTERS", "16"}}) {
        CaptureConsole console;
        ScriptedKeyboard keyboard;
        FakeClock clock;
        MapEnvironment environment;
        environment.vars = env;
        BudgetDos dos(budget);
        dos.drives[2].bytes = drive;
        ParagraphAllocator conv(640 * 1024 / 16);
        MemoryFiles files;
        CountingSignals signals;
        Platform p{console, keyboard, clock, environment, dos, conv, files, signals, nullptr, nullptr};
        p.journals = &store;
        budget.left = budget_left;
        budget.spent = 0;
        args.insert(args.begin(), "velk");
        args.push_back(std::string("--journal=") + kJournal);
        args.push_back("C:");
        Outcome o{velk_main(p, args), console.err_text};
        drive = dos.drives[2].bytes;
        budget.left = -1;
        return o;
    }
};

std::vector<uint8_t> fragmented_floppy(uint32_t seed) {
    fixture::RandomSpec request;
    request.seed = seed;
    request.files = 60;
    request.dirs = 6;
    request.fill = 0.7;
    return fixture::make_fragmented(request);
}

struct ModeCase {
    const char* name;
    std::vector<std::string> switches;
    // Cuts spread over the run besides those near its ends. A cut run goes on
    // writing into the void; under -v every such write fails its check and
    // is retried, which makes each cut run long.
    long spread = 60;
};

class InterruptedRun : public ::testing::TestWithParam<ModeCase> {};

TEST_P(InterruptedRun, EveryCutIsFinishedToTheUninterruptedImage) {
    const auto& sw = GetParam().switches;
    const std::vector<uint8_t> original = fragmented_floppy(3);
    ASSERT_FALSE(original.empty());

    Rig ref;
    ref.drive = original;
    ASSERT_EQ(ref.run(sw).status, 0);
    const long writes = ref.budget.spent;
    EXPECT_TRUE(ref.store.files.empty()) << "an uninterrupted run leaves no journal";
    // The restart also does the run that was asked for; on a packed volume
    // that run changes nothing.
    const std::vector<uint8_t> once = ref.drive;
    ASSERT_EQ(ref.run(sw).status, 0);
    ASSERT_EQ(ref.drive, once);

    // Every cut near the start and the end (the header, the first records,
    // the write-back and the journal's removal), a spread in between.
    int finished = 0, tried = 0;
    const long stride = std::max(1L, writes / GetParam().spread);
    for (long cut = 0; cut <= writes; cut += (GetParam().spread >= 60 && (cut < 25 || cut > writes - 25)) ? 1 : stride) {
        ++tried;
        Rig r;
        r.drive = original;
        r.run(sw, cut);
        const bool pending = r.store.files.count(kJournal) != 0;
        // Every seventh cut is cut again while it is being finished.
        if (cut % 7 == 3 && pending) r.run(sw, cut / 3);
        const Outcome o = r.run(sw);
        ASSERT_EQ(o.status, 0) << "cut after " << cut << " writes\n" << o.err;
        ASSERT_TRUE(r.drive == once) << "cut after " << cut << " of " << writes << " writes";
        ASSERT_TRUE(r.store.files.empty()) << "cut after " << cut;
        if (o.err.find("velk: drive C: finishing the run") != std::string::npos) ++finished;
    }
    EXPECT_GT(finished, tried / 2) << "most cuts fall where there is a run to finish";
}

INSTANTIATE_TEST_SUITE_P(Modes, InterruptedRun,
                         ::testing::Values(ModeCase{"plain", {"-a"}}, ModeCase{"safety_every_ten", {"-a", "-s10"}},
                                           ModeCase{"safety_every_path", {"-a", "-s"}},
                                           ModeCase{"high_speed", {"-a", "-h"}}, ModeCase{"verify", {"-a", "-v"}, 8},
                                           ModeCase{"entry_order", {"-a", "-e"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Journal, AnUninterruptedRunPrintsAndWritesWhatARunWithoutOneDoes) {
    const std::vector<uint8_t> original = fragmented_floppy(5);
    Rig with, without;
    with.drive = without.drive = original;
    const Outcome a = with.run({"-a", "-s10"});
    const Outcome b = without.run({"-a", "-s10", "--no-journal"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.err, b.err);
    EXPECT_TRUE(with.drive == without.drive);
    EXPECT_TRUE(with.store.files.empty());
    EXPECT_TRUE(without.store.files.empty());
}

TEST(Journal, RunsThatDoNotWriteNeverCreateOne) {
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        bool damage;
    };
    for (const Case& c : {Case{"demo", {"-a", "-d"}, false}, Case{"declined_at_the_prompt", {}, false},
                          Case{"refused_by_the_analysis", {"-a"}, true}}) {
        Rig r;
        r.drive = fragmented_floppy(4);
        // The first root entry names a cluster beyond the volume: the
        // analysis refuses it. (The floppy's root begins at sector 19.)
        if (c.damage) {
            r.drive[19 * 512 + 26] = 0xF0;
            r.drive[19 * 512 + 27] = 0xFF;
        }
        const std::vector<uint8_t> before = r.drive;
        const Outcome o = r.run(c.switches);
        EXPECT_EQ(o.status, c.damage || std::string(c.name) == "declined_at_the_prompt" ? 255 : 0) << c.name;
        EXPECT_EQ(r.store.creates, 0) << c.name;
        EXPECT_TRUE(r.drive == before) << c.name;
    }
}

// A run cut short after `cut` writes, with its journal pending.
Rig cut_short(uint32_t seed, long cut) {
    Rig r;
    r.drive = fragmented_floppy(seed);
    r.run({"-a"}, cut);
    return r;
}

TEST(Journal, APendingJournalStopsADemoRunAndAReport) {
    for (const char* sw : {"-d", "--report"}) {
        Rig r = cut_short(4, 40);
        ASSERT_TRUE(r.store.files.count(kJournal));
        const std::vector<uint8_t> before = r.drive;
        const Outcome o = r.run({sw});
        EXPECT_EQ(o.status, 255) << sw;
        EXPECT_NE(o.err.find("velk: drive C: is in the middle of a run that was cut short"), std::string::npos) << o.err;
        EXPECT_TRUE(r.drive == before);
        EXPECT_TRUE(r.store.files.count(kJournal));
    }
}

TEST(Journal, AJournalOfAnotherVolumeIsNeverApplied) {
    Rig r = cut_short(4, 40);
    ASSERT_TRUE(r.store.files.count(kJournal));
    r.drive = fragmented_floppy(9);
    const std::vector<uint8_t> other = r.drive;
    const Outcome o = r.run({"-a"});
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("belongs to another volume"), std::string::npos) << o.err;
    EXPECT_TRUE(r.drive == other);
    EXPECT_TRUE(r.store.files.count(kJournal));
}

TEST(Journal, AJournalWithOnlyItsHeaderIsRemovedAndTheRunGoesOn) {
    // The header is the journal's first write; the first record the next.
    Rig r = cut_short(4, 1);
    ASSERT_TRUE(r.store.files.count(kJournal));
    Rig ref;
    ref.drive = fragmented_floppy(4);
    ASSERT_EQ(ref.run({"-a"}).status, 0);
    const Outcome o = r.run({"-a"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find("velk: removed the journal"), std::string::npos) << o.err;
    EXPECT_TRUE(r.drive == ref.drive);
    EXPECT_TRUE(r.store.files.empty());
}

TEST(Journal, AJournalThatCannotBeCreatedStopsTheRunBeforeItWrites) {
    Rig r;
    r.drive = fragmented_floppy(4);
    const std::vector<uint8_t> before = r.drive;
    r.store.unwritable = true;
    const Outcome o = r.run({"-a"});
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("velk: cannot create the journal"), std::string::npos) << o.err;
    EXPECT_TRUE(r.drive == before);
}

TEST(Journal, ARunFinishedWithOtherBatchesEndsAlike) {
    // The batches of a finish need not be cut where the first run cut them.
    const std::vector<uint8_t> original = fragmented_floppy(6);
    Rig ref;
    ref.drive = original;
    ASSERT_EQ(ref.run({"-a"}).status, 0);
    ASSERT_EQ(ref.run({"-a"}).status, 0);
    for (long cut : {5L, 17L, 29L}) {
        Rig r;
        r.drive = original;
        r.run({"-a"}, cut);
        EXPECT_EQ(r.run({"-a"}, -1, {{"VELK_BATCH_CLUSTERS", "5"}}).status, 0);
        EXPECT_TRUE(r.drive == ref.drive) << cut;
    }
}

}  // namespace
}  // namespace velk::test
