// Whole runs over an in-memory drive and journal, cut short after every
// possible number of writes and started again: the finished image is always
// the one an uninterrupted run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "fixture/fixture.h"
#include "host_journal/budget_journal_store.h"
#include "host_journal/journal.h"
#include "host_journal/journal_format.h"
#include "support/fat32_images.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

constexpr const char* kJournal = "/vol.img.velk-journal";

struct Outcome {
    int status = 0;
    std::string err;
};

// The drive under the write budget, noting when a write first fails.
class WatchedDos : public BudgetDos {
public:
    WatchedDos(WriteBudget& budget, long& first_failure) : BudgetDos(budget), budget_(budget), first_(first_failure) {}
    int abs_write(uint8_t drive, uint32_t s, uint16_t n, const uint8_t* buf) override {
        const int r = BudgetDos::abs_write(drive, s, n, buf);
        if (r != 0 && first_ < 0) first_ = budget_.spent;
        return r;
    }

private:
    WriteBudget& budget_;
    long& first_;
};

struct Rig {
    std::vector<uint8_t> drive;
    WriteBudget budget;
    BudgetJournalStore store{budget};
    // Sectors whose writes (reads) fail, as a bad sector's do, in every run.
    std::set<uint32_t> fail_write, fail_read;
    bool busy = false;  // another run holds the drive's lock
    long first_failure = -1;  // the write count at the last run's first failed write

    Outcome run(std::vector<std::string> args, long budget_left = -1,
                std::map<std::string, std::string> env = {{"VELK_BATCH_CLUSTERS", "16"}}) {
        CaptureConsole console;
        ScriptedKeyboard keyboard;
        FakeClock clock;
        MapEnvironment environment;
        environment.vars = env;
        first_failure = -1;
        WatchedDos dos(budget, first_failure);
        dos.drives[2].bytes = drive;
        dos.drives[2].fail_write = fail_write;
        dos.drives[2].fail_read = fail_read;
        dos.busy = busy;
        ParagraphAllocator conv(640 * 1024 / 16);
        MemoryFiles files;
        CountingSignals signals;
        Platform p{console, keyboard, clock, environment, dos, dos, conv, files, signals, nullptr, nullptr};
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

// A FAT32 volume as mkfs.fat -F 32 makes it (512-byte clusters, the least
// count the format allows), fragmented by mtools; made once.
const std::vector<uint8_t>& fragmented_fat32() {
    static const std::vector<uint8_t> image = [] {
        ScratchDir dir;
        const std::string path = dir.file("card.img");
        const Fat32Geometry g{};
        if (!make_fat32_image(path, g) || !fragment_fat32_image(path, g.cluster_bytes())) return std::vector<uint8_t>{};
        return read_file(path);
    }();
    return image;
}

struct ModeCase {
    const char* name;
    std::vector<std::string> switches;
    // Cuts spread over the run besides those near its ends. A cut run goes on
    // writing into the void; under -v every such write fails its check and
    // is retried, which makes each cut run long.
    long spread = 60;
    bool fat32 = false;  // on fragmented_fat32(), not the floppy
    bool root_moves = false;
};

class InterruptedRun : public ::testing::TestWithParam<ModeCase> {};

TEST_P(InterruptedRun, EveryCutIsFinishedToTheUninterruptedImage) {
    const auto& sw = GetParam().switches;
    const std::vector<uint8_t> original = GetParam().fat32 ? fragmented_fat32() : fragmented_floppy(3);
    ASSERT_FALSE(original.empty());

    Rig ref;
    ref.drive = original;
    ASSERT_EQ(ref.run(sw).status, 0);
    const long writes = ref.budget.spent;
    EXPECT_TRUE(ref.store.files.empty()) << "an uninterrupted run leaves no journal";
    if (GetParam().root_moves) {
        ASSERT_NE(std::equal(original.begin() + 44, original.begin() + 48, ref.drive.begin() + 44), true)
            << "the root must move";
    }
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

// On FAT32, with fewer cuts each (a volume of 33 MB): DOS placed first takes
// the root's cluster, so the root moves and is re-pointed in the boot
// sector and its backup.
INSTANTIATE_TEST_SUITE_P(Fat32Modes, InterruptedRun,
                         ::testing::Values(ModeCase{"plain", {"-a"}, 30, true},
                                           ModeCase{"safety_every_ten", {"-a", "-s10"}, 30, true},
                                           ModeCase{"safety_every_path", {"-a", "-s"}, 15, true},
                                           ModeCase{"high_speed", {"-a", "-h"}, 30, true},
                                           ModeCase{"verify", {"-a", "-v"}, 8, true},
                                           ModeCase{"root_moved", {"-a", "-pDOS."}, 30, true, true},
                                           ModeCase{"root_moved_safety_every_path", {"-a", "-s", "-pDOS."}, 15, true,
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FAT32 run's region phases leave contents held for later ones; each is
// framed once in the journal's held area, behind the slots, and named by
// the records that follow. Cut right before such a frame, between the frame
// and the record that names it, right after that record, and during the
// phase's writes, the finish ends in the image of the uninterrupted run.
TEST(Journal, AFat32RunCutWhileItHoldsContentsIsFinishedToTheUninterruptedImage) {
    const std::vector<uint8_t>& original = fragmented_fat32();
    ASSERT_FALSE(original.empty());
    // In the order of the entries, the sweep holds contents from phase to
    // phase on this volume.
    const std::vector<std::string> sw = {"-a", "-e"};
    Rig ref;
    ref.drive = original;
    ASSERT_EQ(ref.run(sw).status, 0);
    // The writes to the held area: beyond the length the journal took.
    std::vector<long> framed;
    for (const auto& w : ref.store.written)
        if (w.offset >= ref.store.truncated_to) framed.push_back(w.count);
    ASSERT_GE(framed.size(), 4u) << "the run holds contents from phase to phase";
    const std::vector<uint8_t> once = ref.drive;
    ASSERT_EQ(ref.run(sw).status, 0);
    ASSERT_TRUE(ref.drive == once);

    std::set<long> cuts;
    const size_t stride = std::max<size_t>(1, framed.size() / 8);
    for (size_t k = 0; k < framed.size(); k += stride)
        for (long after : {-1L, 0L, 1L, 2L, 3L, 6L}) cuts.insert(framed[k] + after);
    int finished = 0;
    for (long cut : cuts) {
        Rig r;
        r.drive = original;
        r.run(sw, cut);
        ASSERT_EQ(r.store.files.count(kJournal), 1u) << "cut after " << cut;
        // Now and then the finish is cut too.
        if (cut % 4 == 1) r.run(sw, cut / 4);
        const Outcome o = r.run(sw);
        ASSERT_EQ(o.status, 0) << "cut after " << cut << " writes\n" << o.err;
        ASSERT_TRUE(r.drive == once) << "cut after " << cut << " writes";
        ASSERT_TRUE(r.store.files.empty()) << "cut after " << cut;
        if (o.err.find("velk: drive C: finishing the run") != std::string::npos) ++finished;
    }
    // Those before the first record find a run that had not yet written.
    EXPECT_GT(finished, static_cast<int>(cuts.size()) * 3 / 4);
}

// The two kinds of batch: those that sweep regions in phases (the default)
// and those that follow their paths. A run cut short with one kind may be
// finished with the other.
const std::map<std::string, std::string> kRegionBatches = {{"VELK_BATCH_CLUSTERS", "16"}};
const std::map<std::string, std::string> kPathBatches = {{"VELK_BATCH_CLUSTERS", "16"}, {"VELK_BATCHES", "path"}};

// Where the runs below are cut: a stride over [first, last], and every
// write count in the windows given.
std::vector<long> cut_points(long first, long last, long stride, std::vector<std::pair<long, long>> every) {
    std::set<long> cuts;
    for (long cut = first; cut <= last; cut += std::max(1L, stride)) cuts.insert(cut);
    for (auto [from, to] : every)
        for (long cut = std::max(first, from); cut <= std::min(last, to); ++cut) cuts.insert(cut);
    return {cuts.begin(), cuts.end()};
}

struct KindCase {
    const char* name;
    std::vector<std::string> switches;
    bool cut_with_path_batches;  // else cut with region batches, finished with path batches
};
std::ostream& operator<<(std::ostream& os, const KindCase& c) { return os << c.name; }

class InterruptedRunFinishedWithOtherBatches : public ::testing::TestWithParam<KindCase> {};

TEST_P(InterruptedRunFinishedWithOtherBatches, EveryCutEndsAtTheUninterruptedImage) {
    const KindCase& c = GetParam();
    const auto& cut_env = c.cut_with_path_batches ? kPathBatches : kRegionBatches;
    const auto& finish_env = c.cut_with_path_batches ? kRegionBatches : kPathBatches;
    const std::vector<uint8_t> original = fragmented_floppy(3);
    ASSERT_FALSE(original.empty());

    Rig ref;
    ref.drive = original;
    ASSERT_EQ(ref.run(c.switches, -1, cut_env).status, 0);
    const long writes = ref.budget.spent;
    Rig other;
    other.drive = original;
    ASSERT_EQ(other.run(c.switches, -1, finish_env).status, 0);
    ASSERT_TRUE(other.drive == ref.drive) << "both kinds end alike uninterrupted";

    // Every cut among the first writes (the header, the first records and
    // phases) and the last ones (the write-back, the journal's removal), a
    // stride over the rest.
    int finished = 0, tried = 0;
    for (long cut : cut_points(0, writes, writes / 30, {{0, 11}, {writes - 8, writes}})) {
        ++tried;
        Rig r;
        r.drive = original;
        r.run(c.switches, cut, cut_env);
        // Some finishes are cut too, and finished with the first kind again.
        const bool twice = cut % 5 == 2 && r.store.files.count(kJournal) != 0;
        if (twice) r.run(c.switches, cut / 2, finish_env);
        const Outcome o = r.run(c.switches, -1, twice ? cut_env : finish_env);
        ASSERT_EQ(o.status, 0) << "cut after " << cut << " writes\n" << o.err;
        ASSERT_TRUE(r.drive == ref.drive) << "cut after " << cut << " of " << writes << " writes";
        ASSERT_TRUE(r.store.files.empty()) << "cut after " << cut;
        if (o.err.find("velk: drive C: finishing the run") != std::string::npos) ++finished;
    }
    EXPECT_GT(finished, tried / 2) << "most cuts fall where there is a run to finish";
}

INSTANTIATE_TEST_SUITE_P(Kinds, InterruptedRunFinishedWithOtherBatches,
                         ::testing::Values(KindCase{"region_then_path", {"-a"}, false},
                                           KindCase{"path_then_region", {"-a"}, true},
                                           KindCase{"region_then_path_safety_every_ten", {"-a", "-s10"}, false},
                                           KindCase{"path_then_region_safety_every_ten", {"-a", "-s10"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first sector after the root directory, from the boot sector.
uint32_t first_data_sector(const std::vector<uint8_t>& v) {
    const auto u16 = [&](size_t at) { return static_cast<uint32_t>(v[at] | v[at + 1] << 8); };
    return u16(14) + v[16] * u16(22) + (u16(17) * 32 + u16(11) - 1) / u16(11);
}

struct FaultCase {
    const char* name;
    std::vector<std::string> switches;
    double where;  // which of the places the run writes fails, from the lowest to the highest
    bool finish_with_path_batches;
};
std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

class AFailedRegionWrite : public ::testing::TestWithParam<FaultCase> {};

// A place of a region batch that cannot be written: its content goes to
// another cluster as soon as the write fails, and the place is marked bad.
// Cut anywhere after that, the finish must put it in the same place again.
TEST_P(AFailedRegionWrite, IsFinishedToTheImageOfTheUninterruptedRun) {
    const FaultCase& c = GetParam();
    const std::vector<uint8_t> original = fragmented_floppy(3);
    Rig clean;
    clean.drive = original;
    ASSERT_EQ(clean.run(c.switches, -1, kRegionBatches).status, 0);
    std::vector<uint32_t> written;
    for (uint32_t s = first_data_sector(original); s < original.size() / 512; ++s)
        if (!std::equal(original.begin() + s * 512, original.begin() + (s + 1) * 512, clean.drive.begin() + s * 512))
            written.push_back(s);
    ASSERT_GT(written.size(), 100u);
    const uint32_t bad = written[static_cast<size_t>(c.where * static_cast<double>(written.size() - 1))];

    Rig ref;
    ref.drive = original;
    ref.fail_write = {bad};
    const Outcome once = ref.run(c.switches, -1, kRegionBatches);
    ASSERT_EQ(once.status, 0) << once.err;
    ASSERT_NE(once.err.find("Move data, cluster no. "), std::string::npos) << once.err;
    const long failure = ref.first_failure, writes = ref.budget.spent;
    ASSERT_GT(failure, 0);
    // The restart also does the run that was asked for, which packs the
    // content put aside: the image of two uninterrupted runs. A third run
    // changes nothing, so a finish that is itself cut ends there too.
    ASSERT_EQ(ref.run(c.switches, -1, kRegionBatches).status, 0);
    const std::vector<uint8_t> twice = ref.drive;
    ASSERT_EQ(ref.run(c.switches, -1, kRegionBatches).status, 0);
    ASSERT_TRUE(ref.drive == twice);

    // Every cut around the failure, the phase's writes one by one and the
    // replacement's, a stride over the rest of the run.
    const auto& finish_env = c.finish_with_path_batches ? kPathBatches : kRegionBatches;
    const std::vector<long> cuts = cut_points(failure - 3, writes, (writes - failure) / 15, {{failure - 3, failure + 24}});
    for (long cut : cuts) {
        Rig r;
        r.drive = original;
        r.fail_write = {bad};
        r.run(c.switches, cut, kRegionBatches);
        // Some finishes are cut too, and finished with region batches.
        const bool cut_again = cut % 5 == 2 && r.store.files.count(kJournal) != 0;
        if (cut_again) r.run(c.switches, cut / 2, finish_env);
        const Outcome o = r.run(c.switches, -1, cut_again ? kRegionBatches : finish_env);
        ASSERT_EQ(o.status, 0) << "cut after " << cut << " writes\n" << o.err;
        ASSERT_TRUE(r.drive == twice) << "cut after " << cut << " of " << writes << " writes, failure at "
                                      << failure;
        ASSERT_TRUE(r.store.files.empty()) << "cut after " << cut;
    }
    EXPECT_GT(cuts.size(), 30u);
}

INSTANTIATE_TEST_SUITE_P(Faults, AFailedRegionWrite,
                         ::testing::Values(FaultCase{"low_place", {"-a"}, 0.1, false},
                                           FaultCase{"middle_place", {"-a"}, 0.5, false},
                                           FaultCase{"middle_place_finished_with_path_batches", {"-a"}, 0.5, true},
                                           FaultCase{"middle_place_safety_every_ten", {"-a", "-s10"}, 0.5, false},
                                           FaultCase{"high_place_safety_every_ten_finished_with_path_batches",
                                                     {"-a", "-s10"}, 0.9, true}),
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

// Journaled, a checkpoint is gathered with its batch, whose requests and
// flushes it shares: the run prints and leaves exactly what checkpoints
// written on their own (the run without a journal) print and leave.
TEST(Journal, GatheredCheckpointsLeaveTheImageOfCheckpointsWrittenOnTheirOwn) {
    struct Case {
        std::vector<std::string> switches;
        std::map<std::string, std::string> env;
    };
    const std::map<std::string, std::string> small_phases = {{"VELK_BATCH_CLUSTERS", "16"}};
    for (uint32_t seed : {3u, 5u, 8u}) {
        const std::vector<uint8_t> original = fragmented_floppy(seed);
        for (const Case& c : {Case{{"-a", "-s"}, small_phases}, Case{{"-a", "-s10"}, small_phases},
                              Case{{"-a", "-s"}, {}}, Case{{"-a", "-s3", "-v"}, {}}}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + c.switches[1] +
                         (c.env.empty() ? "" : ", small phases"));
            Rig gathered, own;
            gathered.drive = own.drive = original;
            const Outcome a = gathered.run(c.switches, -1, c.env);
            std::vector<std::string> in_place = c.switches;
            in_place.push_back("--no-journal");
            const Outcome b = own.run(in_place, -1, c.env);
            ASSERT_EQ(a.status, 0) << a.err;
            EXPECT_EQ(b.status, 0);
            EXPECT_EQ(a.err, b.err);
            EXPECT_TRUE(gathered.drive == own.drive);
            EXPECT_TRUE(gathered.store.files.empty());
            EXPECT_NE(gathered.drive, original);
        }
    }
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

std::string oem_of(const std::vector<uint8_t>& drive) { return std::string(drive.begin() + 3, drive.begin() + 11); }

TEST(Journal, TheVolumeIsMarkedFromItsJournalsHeaderToItsRunsEnd) {
    const std::vector<uint8_t> original = fragmented_floppy(4);
    ASSERT_NE(oem_of(original).substr(0, 4), "VLK~");
    // The journal's header is its first writes (created with it, then its
    // whole length); the mark the next one.
    for (long cut : {2L, 3L, 40L}) {
        Rig r;
        r.drive = original;
        r.run({"-a"}, cut);
        ASSERT_TRUE(r.store.files.count(kJournal)) << cut;
        EXPECT_EQ(oem_of(r.drive).substr(0, 4) == "VLK~", cut >= 3) << cut << " " << oem_of(r.drive);
        EXPECT_TRUE(std::equal(r.drive.begin() + 11, r.drive.begin() + 512, original.begin() + 11)) << cut;
    }
}

TEST(Journal, AVolumeLeftMidRunWithoutItsJournalIsRefusedForEveryKindOfStart) {
    for (const char* sw : {"-a", "-d", "--report", "-i"}) {
        Rig r = cut_short(4, 40);
        ASSERT_TRUE(r.store.files.count(kJournal));
        // The journal stayed where the volume was.
        r.store.files.clear();
        const std::vector<uint8_t> before = r.drive;
        const Outcome o = r.run({sw});
        EXPECT_EQ(o.status, 255) << sw;
        EXPECT_NE(o.err.find("velk: drive C: was left in the middle of a run that was cut short (its boot sector is "
                             "marked VLK~"),
                  std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("--journal=PATH"), std::string::npos) << o.err;
        EXPECT_TRUE(r.drive == before) << sw;
        EXPECT_TRUE(r.store.files.empty()) << sw;
    }
}

TEST(Journal, AJournalEmptiedOnAMarkedVolumeIsKept) {
    Rig r = cut_short(4, 40);
    r.store.files[kJournal].clear();
    const std::vector<uint8_t> before = r.drive;
    const Outcome o = r.run({"-a"});
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("velk: /vol.img.velk-journal is not a journal of velk"), std::string::npos) << o.err;
    EXPECT_TRUE(r.drive == before);
    EXPECT_TRUE(r.store.files.count(kJournal));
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

// The positions of a journal's bytes a sweep damages: every byte of the
// fields at the start of its commits and of the frames they name, a stride
// over the rest; every byte everywhere with VELK_JOURNAL_SWEEP=full (minutes).
std::vector<uint64_t> sweep_positions(const std::vector<uint8_t>& journal, uint64_t slot_base, uint64_t slot_size) {
    const char* full = std::getenv("VELK_JOURNAL_SWEEP");
    const bool every = full && std::string(full) == "full";
    std::vector<uint64_t> out;
    auto span = [&](uint64_t from, uint64_t to, uint64_t dense) {
        for (uint64_t at = from; at < std::min<uint64_t>(to, journal.size()); at += (every || at < from + dense) ? 1 : 211)
            out.push_back(at);
    };
    span(0, slot_base, 96);
    span(COMMIT_SECTOR, COMMIT_SECTOR + 64, 64);
    for (uint64_t slot = 0; slot < 2; ++slot) {
        const uint64_t at = slot_base + slot * slot_size;
        uint64_t frame = 0;
        for (int k = 0; k < 8; ++k) frame |= static_cast<uint64_t>(journal[at + 24 + k]) << (8 * k);
        span(at, at + COMMIT_SECTOR + std::min(frame, slot_size), 96);
        span(at + COMMIT_SECTOR, at + COMMIT_SECTOR + 96, 96);
    }
    return out;
}

struct DamageCase {
    const char* name;
    std::vector<std::string> switches;
    double where;  // the share of the run's writes after which it is cut
};
std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.name; }

class ADamagedJournal : public ::testing::TestWithParam<DamageCase> {};

// A journal damaged after its run was cut, one flipped bit or one cut at a
// time: the restart either finishes the run to the uninterrupted image, or
// refuses with the journal kept and the volume as the cut left it. Never a
// changed file with status 0, never a removed journal of a run that wrote.
TEST_P(ADamagedJournal, EndsInTheUninterruptedImageOrARefusal) {
    const DamageCase& c = GetParam();
    const std::vector<uint8_t> original = fragmented_floppy(3);
    Rig ref;
    ref.drive = original;
    ASSERT_EQ(ref.run(c.switches).status, 0);
    const long writes = ref.budget.spent;
    ASSERT_EQ(ref.run(c.switches).status, 0);
    const std::vector<uint8_t> once = ref.drive;

    Rig cut;
    cut.drive = original;
    cut.run(c.switches, static_cast<long>(c.where * static_cast<double>(writes)));
    ASSERT_TRUE(cut.store.files.count(kJournal));
    const std::vector<uint8_t> journal = cut.store.files.at(kJournal), left = cut.drive;
    uint64_t slot_base = 0, slot_size = 0;
    {
        std::unique_ptr<Journal> j;
        std::string why;
        ASSERT_EQ(Journal::open(cut.store, kJournal, j, why), Journal::Found::pending) << why;
        slot_base = j->header().slot_base;
        slot_size = j->header().slot_size;
    }
    int finished = 0, refused = 0;
    auto attempt = [&](const std::vector<uint8_t>& damaged, const std::string& what) {
        Rig r;
        r.drive = left;
        r.store.files[kJournal] = damaged;
        const Outcome o = r.run(c.switches);
        if (o.status == 0) {
            ASSERT_TRUE(r.drive == once) << what << "\n" << o.err;
            ASSERT_TRUE(r.store.files.empty()) << what;
            ++finished;
            return;
        }
        ASSERT_EQ(o.status, 255) << what << "\n" << o.err;
        ASSERT_TRUE(r.drive == left) << what << "\n" << o.err;
        ASSERT_TRUE(r.store.files.count(kJournal) && r.store.files.at(kJournal) == damaged) << what;
        ASSERT_TRUE(o.err.find("velk: the journal " + std::string(kJournal)) != std::string::npos ||
                    o.err.find("velk: " + std::string(kJournal) + " is not a journal") != std::string::npos)
            << what << o.err;
        ++refused;
    };
    for (uint64_t at : sweep_positions(journal, slot_base, slot_size)) {
        std::vector<uint8_t> damaged = journal;
        damaged[at] ^= static_cast<uint8_t>(1u << (at % 8));
        attempt(damaged, "bit flipped at " + std::to_string(at));
        if (HasFatalFailure()) return;
        if (at % 5 == 0) {
            attempt(std::vector<uint8_t>(journal.begin(), journal.begin() + static_cast<long>(at)),
                    "cut at " + std::to_string(at));
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(refused, 50);
    EXPECT_GT(finished, 0) << "damage where nothing is read leaves the run to be finished";
}

INSTANTIATE_TEST_SUITE_P(Journals, ADamagedJournal,
                         ::testing::Values(DamageCase{"early_batch", {"-a"}, 0.2},
                                           DamageCase{"late_batch", {"-a"}, 0.7},
                                           DamageCase{"after_checkpoints", {"-a", "-s10"}, 0.6},
                                           DamageCase{"in_the_write_back", {"-a"}, 0.97}),
                         [](const auto& info) { return std::string(info.param.name); });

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

// A pending journal with one field changed, its frames made whole again, as
// a crafted file would be: the finish refuses it before the field sizes
// anything, names it and writes nothing.
struct CraftedRow {
    const char* name;
    std::function<void(JournalHeader&)> header;
    std::function<void(JournalRecord&)> record;
    const char* why;
};

// Rewrites the frame `commit` names (inline or at `at` + COMMIT_SECTOR) and
// the commit itself, as velk would have written them.
void recommit(std::vector<uint8_t>& bytes, uint64_t at, Commit c, const std::vector<uint8_t>& frame, bool header) {
    c.frame_length = frame.size();
    c.frame_crc = frame_crc_of(frame);
    if (!header && !c.inline_frame.empty() && fits_in_commit(frame.size())) {
        c.inline_frame = frame;
    } else {
        c.inline_frame.clear();
        if (bytes.size() < at + COMMIT_SECTOR + frame.size()) bytes.resize(at + COMMIT_SECTOR + frame.size());
        std::copy(frame.begin(), frame.end(), bytes.begin() + static_cast<long>(at + COMMIT_SECTOR));
    }
    const std::vector<uint8_t> sector = header ? encode_header_commit(c) : encode_record_commit(c);
    std::copy(sector.begin(), sector.end(), bytes.begin() + static_cast<long>(at));
}

void rewrite_journal(std::vector<uint8_t>& bytes, const CraftedRow& row) {
    JournalHeader h;
    Commit hc;
    ASSERT_EQ(decode_header_commit(bytes.data(), hc), CommitState::valid);
    ASSERT_TRUE(decode_header(std::vector<uint8_t>(bytes.begin() + COMMIT_SECTOR,
                                                   bytes.begin() + static_cast<long>(COMMIT_SECTOR + hc.frame_length)),
                              h));
    const uint64_t slot_base = h.slot_base, slot_size = h.slot_size;
    if (row.record) {
        for (uint64_t slot = 0; slot < 2; ++slot) {
            const uint64_t at = slot_base + slot * slot_size;
            Commit c;
            if (at + COMMIT_SECTOR > bytes.size() || decode_record_commit(bytes.data() + at, c) != CommitState::valid)
                continue;
            const std::vector<uint8_t> old =
                !c.inline_frame.empty() ? c.inline_frame
                                        : std::vector<uint8_t>(bytes.begin() + static_cast<long>(at + COMMIT_SECTOR),
                                                               bytes.begin() + static_cast<long>(at + COMMIT_SECTOR +
                                                                                                 c.frame_length));
            JournalRecord r;
            if (!decode_record(old, r)) continue;
            row.record(r);
            const std::vector<uint8_t> frame = encode_record(r);
            ASSERT_LE(frame.size() + COMMIT_SECTOR, slot_size);
            recommit(bytes, at, c, frame, false);
        }
    }
    if (row.header) {
        row.header(h);
        std::vector<uint8_t> frame = encode_header(h);
        set_header_slot_base(frame, h.slot_base);
        ASSERT_LE(frame.size() + COMMIT_SECTOR, slot_base) << "the header still ends before the slots";
        hc.file_length = h.slot_base + 2 * h.slot_size;
        recommit(bytes, 0, hc, frame, true);
    }
}

class ACraftedJournal : public ::testing::TestWithParam<CraftedRow> {};

TEST_P(ACraftedJournal, IsRefusedBeforeAnyFieldSizesAnything) {
    Rig r = cut_short(4, 40);
    ASSERT_TRUE(r.store.files.count(kJournal));
    rewrite_journal(r.store.files[kJournal], GetParam());
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> drive = r.drive, journal = r.store.files[kJournal];
    const Outcome o = r.run({"-a"});
    EXPECT_EQ(o.status, 255);
    // (Slots that lie past the file's end make the journal itself damaged.)
    const std::string said = *GetParam().why
                                 ? std::string("velk: the journal ") + kJournal + " belongs to another volume (" +
                                       GetParam().why + "); not applied"
                                 : std::string("velk: the journal ") + kJournal +
                                       " is damaged (it is shorter than its slots); it is kept";
    EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
    EXPECT_TRUE(r.drive == drive) << "nothing written";
    ASSERT_TRUE(r.store.files.count(kJournal)) << "kept";
    EXPECT_TRUE(r.store.files[kJournal] == journal);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ACraftedJournal,
    ::testing::Values(
        CraftedRow{"larger_sectors", [](JournalHeader& h) { h.sector_size = 2048; }, nullptr,
                   "its sectors are 2048 bytes, those of drive C: 512"},
        CraftedRow{"smaller_sectors", [](JournalHeader& h) { h.sector_size = 256; }, nullptr,
                   "its sectors are 256 bytes, those of drive C: 512"},
        CraftedRow{"short_boot_sector", [](JournalHeader& h) { h.boot.resize(100); }, nullptr,
                   "its boot sector is not one sector of drive C:"},
        CraftedRow{"fat_beyond_the_drive", [](JournalHeader& h) { h.fat_sectors = 0x7FFFFFFF; }, nullptr,
                   "its FAT does not lie inside drive C:"},
        CraftedRow{"read_beyond_the_drive", [](JournalHeader& h) { h.snapshot.back().first = 0xFFFFFF00; }, nullptr,
                   "it holds sectors beyond the end of drive C:"},
        CraftedRow{"read_longer_than_held", [](JournalHeader& h) { h.snapshot.front().count += 1; }, nullptr,
                   "a read it holds is not whole sectors of drive C:"},
        CraftedRow{"huge_slots", [](JournalHeader& h) { h.slot_size = uint64_t{1} << 36; }, nullptr, ""},
        CraftedRow{"huge_memory", [](JournalHeader& h) { h.conv_paragraphs = 0xFFFFFFFF; }, nullptr,
                   "it asks for more memory than a run is given"},
        CraftedRow{"record_of_larger_clusters", nullptr,
                   [](JournalRecord& rec) {
                       rec.cluster_bytes = 4096;
                       rec.dest = {2};
                       rec.held.clear();
                       rec.contents.assign(4096, 0);
                       rec.carry.clear();
                   },
                   "its clusters are 4096 bytes, those of drive C: 512"},
        CraftedRow{"record_beyond_the_drive", nullptr, [](JournalRecord& rec) { rec.failed = {0xFFF0}; },
                   "it names clusters that drive C: does not have"}),
    [](const ::testing::TestParamInfo<CraftedRow>& i) { return std::string(i.param.name); });

// What is at the journal's place and is no journal is never removed, nor
// is the volume written.
TEST(Journal, AFileWithoutAJournalHeaderAtItsPlaceIsLeftAlone) {
    Rig r;
    r.drive = fragmented_floppy(4);
    const std::vector<uint8_t> drive = r.drive;
    const std::vector<uint8_t> notes = {'n', 'o', 't', 'e', 's', '\n'};
    r.store.files[kJournal] = notes;
    const Outcome o = r.run({"-a"});
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find(std::string("velk: ") + kJournal + " is not a journal of velk"), std::string::npos) << o.err;
    EXPECT_TRUE(r.drive == drive);
    EXPECT_TRUE(r.store.files[kJournal] == notes);
}

TEST(Journal, AJournalWithOnlyItsHeaderOfAnotherVolumeIsKept) {
    Rig r = cut_short(4, 1);
    ASSERT_TRUE(r.store.files.count(kJournal));
    const std::vector<uint8_t> journal = r.store.files[kJournal];
    r.drive = fragmented_floppy(9);
    const std::vector<uint8_t> other = r.drive;
    const Outcome o = r.run({"-a"});
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("belongs to another volume"), std::string::npos) << o.err;
    EXPECT_TRUE(r.drive == other);
    EXPECT_TRUE(r.store.files[kJournal] == journal) << "not removed on a guess";
}

// The lines a run prints of its reads and writes that fail (a progress
// note ends with a carriage return).
std::vector<std::string> warnings_in(const std::string& err) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < err.size()) {
        const size_t end = err.find_first_of("\r\n", at);
        const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind("Warning : ", 0) == 0 || line.rfind("Missing data , ", 0) == 0) lines.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST(Journal, AFinishTellsTheFailedReadsItCarriesOut) {
    const std::vector<uint8_t> original = fragmented_floppy(3);
    // A sector of the data area whose read fails late in the uninterrupted
    // run (the highest such).
    Rig ref;
    std::vector<std::string> told;
    for (uint32_t s = static_cast<uint32_t>(original.size() / 512) - 1; s > first_data_sector(original) && told.empty();
         s -= 3) {
        ref.drive = original;
        ref.fail_read = {s};
        const Outcome o = ref.run({"-a"});
        ASSERT_EQ(o.status, 0) << o.err;
        told = warnings_in(o.err);
    }
    ASSERT_FALSE(told.empty()) << "some read fails";
    // Cut at each of the first writes: what the run cut short did not tell,
    // its finish tells, and a finish that reads the failing cluster again
    // says so as the run would have.
    int told_by_a_finish = 0;
    for (long cut = 2; cut < 40; ++cut) {
        Rig r;
        r.drive = original;
        r.fail_read = ref.fail_read;
        const Outcome first = r.run({"-a"}, cut);
        if (!r.store.files.count(kJournal)) continue;
        const Outcome o = r.run({"-a"});
        ASSERT_EQ(o.status, 0) << o.err;
        if (o.err.find("velk: drive C: finishing the run") == std::string::npos) continue;
        std::vector<std::string> both = warnings_in(first.err);
        const std::vector<std::string> finished = warnings_in(o.err);
        both.insert(both.end(), finished.begin(), finished.end());
        for (const std::string& line : told)
            EXPECT_NE(std::find(both.begin(), both.end(), line), both.end()) << "cut " << cut << ": " << line;
        if (finished == told) ++told_by_a_finish;
    }
    EXPECT_GT(told_by_a_finish, 0);
}

TEST(Journal, AFinishThatCannotRemoveItsJournalSaysExactlyThat) {
    Rig r = cut_short(4, 40);
    ASSERT_TRUE(r.store.files.count(kJournal));
    r.store.fail_remove = true;
    const Outcome o = r.run({"-a"});
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("velk: drive C: the run that was cut short is finished, but its journal " +
                         std::string(kJournal) + " could not be removed"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("could not be finished"), std::string::npos) << o.err;
}

// A journal of a run still under way (its lock held) is neither applied,
// nor removed, nor called another volume's.
TEST(Journal, AJournalOfADriveInUseIsLeftAsItIs) {
    for (long cut : {1L, 40L}) {  // without records, and pending
        Rig r = cut_short(4, cut);
        ASSERT_TRUE(r.store.files.count(kJournal));
        const std::vector<uint8_t> drive = r.drive, journal = r.store.files[kJournal];
        r.busy = true;
        const Outcome o = r.run({"-a"});
        EXPECT_EQ(o.status, 255);
        EXPECT_NE(o.err.find("velk: drive C: is in use by another program; the journal"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("another volume"), std::string::npos) << o.err;
        EXPECT_TRUE(r.drive == drive);
        EXPECT_TRUE(r.store.files[kJournal] == journal);
    }
}


// A volume that is not, sector for sector, in a state the journal's run
// could have left is refused: named, why, 255, nothing written, journal kept.
// Each kind of cut (before the tables were written, after a checkpoint
// gathered into a batch, in the final write-back) meets each kind of volume.
struct StateCase {
    const char* name;
    std::vector<std::string> switches;
    // The cuts whose newest record is of this kind; the case takes the
    // middle one.
    std::function<bool(const JournalRecord&)> newest;
};
std::ostream& operator<<(std::ostream& os, const StateCase& c) { return os << c.name; }

// The first live entry of the root directory of a fixture floppy.
size_t first_root_entry(const std::vector<uint8_t>& v) {
    for (size_t at = 19 * 512; at < 33 * 512; at += 32)
        if (v[at] != 0 && v[at] != 0xE5 && (v[at + 11] & 0x08) == 0) return at;
    return 0;
}

struct Volume {
    const char* name;
    std::function<void(std::vector<uint8_t>& cut, const std::vector<uint8_t>& original)> make;
};

const Volume kVolumes[] = {
    {"another_volume_with_the_same_boot_sector",
     [](std::vector<uint8_t>& v, const std::vector<uint8_t>& original) {
         v = fragmented_floppy(11);
         std::copy(original.begin(), original.begin() + 512, v.begin());
     }},
    {"another_volume_carrying_the_runs_mark",
     [](std::vector<uint8_t>& v, const std::vector<uint8_t>&) {
         std::vector<uint8_t> other = fragmented_floppy(11);
         std::copy(v.begin(), v.begin() + 512, other.begin());
         v = other;
     }},
    {"the_copy_taken_before_the_run", [](std::vector<uint8_t>& v, const std::vector<uint8_t>& original) { v = original; }},
    {"a_rename_after_the_cut",
     [](std::vector<uint8_t>& v, const std::vector<uint8_t>&) { v[first_root_entry(v) + 1] ^= 0x01; }},
    {"a_file_added_after_the_cut",
     [](std::vector<uint8_t>& v, const std::vector<uint8_t>&) {
         // The last FAT12 entry of the first FAT sector, and a root slot.
         v[512 + 510] = 0xFF;
         v[512 + 511] = 0x0F;
         for (size_t at = 19 * 512; at < 33 * 512; at += 32)
             if (v[at] == 0) {
                 std::copy_n("ADDED   TXT", 11, v.begin() + static_cast<long>(at));
                 break;
             }
     }},
};

bool before_the_tables(const JournalRecord& r) { return r.vouches && !r.metadata_written; }
// A batch after the one whose gathered checkpoints wrote the tables.
bool after_tables(const JournalRecord& r) {
    return r.vouches && r.metadata_written && r.key.phase == PHASE_BATCH && !r.writes_tables;
}
bool in_the_write_back(const JournalRecord& r) { return r.vouches && r.key.phase == PHASE_FINAL; }
// The last phase of a batch, which writes the checkpoints gathered into it.
bool in_the_batch_that_writes_the_tables(const JournalRecord& r) {
    return r.vouches && r.key.phase == PHASE_BATCH && r.writes_tables && r.annexed;
}

class AVolumeItsRunCouldNotHaveLeft : public ::testing::TestWithParam<StateCase> {};

TEST_P(AVolumeItsRunCouldNotHaveLeft, IsRefusedWithNothingWritten) {
    const StateCase& c = GetParam();
    const std::vector<uint8_t> original = fragmented_floppy(3);
    Rig ref;
    ref.drive = original;
    ASSERT_EQ(ref.run(c.switches).status, 0);
    const long writes = ref.budget.spent;

    std::vector<long> cuts;
    for (long at = 0; at < writes; at += std::max(1L, writes / 400)) {
        Rig r;
        r.drive = original;
        r.run(c.switches, at);
        std::unique_ptr<Journal> j;
        std::string why;
        if (Journal::open(r.store, kJournal, j, why) == Journal::Found::pending && c.newest(j->last())) cuts.push_back(at);
    }
    ASSERT_FALSE(cuts.empty());
    Rig cut;
    cut.drive = original;
    cut.run(c.switches, cuts[cuts.size() / 2]);
    for (const Volume& v : kVolumes) {
        Rig r;
        r.drive = cut.drive;
        v.make(r.drive, original);
        r.store.files = cut.store.files;
        const std::vector<uint8_t> before = r.drive;
        const Outcome o = r.run(c.switches);
        EXPECT_EQ(o.status, 255) << v.name << "\n" << o.err;
        EXPECT_NE(o.err.find("velk: the journal " + std::string(kJournal) + " belongs to another volume"),
                  std::string::npos)
            << v.name << "\n" << o.err;
        EXPECT_EQ(o.err.find("finishing the run"), std::string::npos) << v.name;
        EXPECT_TRUE(r.drive == before) << v.name;
        EXPECT_TRUE(r.store.files == cut.store.files) << v.name;
    }
    // The volume as the cut left it is finished.
    Rig same;
    same.drive = cut.drive;
    same.store.files = cut.store.files;
    EXPECT_EQ(same.run(c.switches).status, 0);
    ASSERT_EQ(ref.run(c.switches).status, 0);
    EXPECT_TRUE(same.drive == ref.drive);
}

INSTANTIATE_TEST_SUITE_P(Cuts, AVolumeItsRunCouldNotHaveLeft,
                         ::testing::Values(StateCase{"before_the_tables", {"-a"}, before_the_tables},
                                           StateCase{"after_a_gathered_checkpoint", {"-a", "-s"}, after_tables},
                                           StateCase{"after_checkpoints_every_ten", {"-a", "-s10"}, after_tables},
                                           StateCase{"in_the_write_back", {"-a"}, in_the_write_back},
                                           StateCase{"in_a_batch_writing_its_checkpoints", {"-a", "-s10"},
                                                     in_the_batch_that_writes_the_tables}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
}  // namespace velk::test
