// A volume cut mid-run and then moved or copied away from its journal, or
// whose journal was kept elsewhere with --journal=: the next start finds the
// journal through the index of pending journals and finishes the run to the
// image of the uninterrupted one, or refuses the marked volume with where
// its journal was, writing nothing. Never is a half-moved volume analysed
// and rewritten.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/images.h"
#include "rehearsal/power_cut.h"
#include "support/scratch_dir.h"

namespace velk::e2e {
namespace {

using test::read_file;
using test::write_file;

class MovedJournal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = std::filesystem::canonical(tmp.path()).string();
        std::filesystem::create_directory(state());
        ASSERT_TRUE(make_image(Recipe::FAT16_512, image(), tmp));
        original = read_file(image());
    }
    std::string image() const { return dir + "/disk.img"; }
    std::string journal() const { return dir + "/disk.img.velk-journal"; }
    std::string state() const { return dir + "/state"; }
    RunResult velk(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), VELK_BINARY);
        env.emplace("XDG_STATE_HOME", state());
        env.emplace("VELK_BATCH_CLUSTERS", "16");
        return run(args, env);
    }
    // The image of the uninterrupted run with `switches`, and its files as
    // mtools reads them.
    void reference(const std::vector<std::string>& switches) {
        ASSERT_TRUE(write_file(dir + "/full.img", original));
        std::vector<std::string> args = switches;
        args.push_back(dir + "/full.img");
        const RunResult r = velk(args);
        ASSERT_EQ(r.status, 0) << r.err;
        full = read_file(dir + "/full.img");
        full_files = mtools_files(dir + "/full.img", tmp, "full");
        ASSERT_NE(full, original) << "the sample must need work";
    }
    // The number of requests of a run: the largest N at which the cut still comes.
    uint64_t requests_of_a_run(const std::vector<std::string>& switches) {
        uint64_t cuts = 1, runs_out = 1;
        while (cut_at(switches, runs_out) == VELK_POWER_CUT_STATUS) {
            cuts = runs_out;
            runs_out *= 2;
        }
        while (runs_out - cuts > 1) {
            const uint64_t mid = cuts + (runs_out - cuts) / 2;
            (cut_at(switches, mid) == VELK_POWER_CUT_STATUS ? cuts : runs_out) = mid;
        }
        std::filesystem::remove(journal());
        return cuts;
    }
    // `velk SWITCHES disk.img` on a fresh copy of the original, cut at request n.
    int cut_at(std::vector<std::string> switches, uint64_t n, std::vector<std::string> more = {}) {
        EXPECT_TRUE(write_file(image(), original));
        std::filesystem::remove(journal());
        switches.insert(switches.end(), more.begin(), more.end());
        switches.push_back(image());
        return velk(switches, {{"VELK_POWER_CUT", std::to_string(n) + ":" + std::to_string(n)}}).status;
    }
    // The volume at `path` is the uninterrupted run's, as fsck.fat and mtools see it.
    void expect_finished(const std::string& path) {
        EXPECT_EQ(read_file(path), full) << path;
        must({"fsck.fat", "-n", path});
        EXPECT_EQ(mtools_files(path, tmp, "back"), full_files);
    }

    TempDir tmp;
    std::string dir;
    std::vector<uint8_t> original, full;
    std::map<std::string, std::vector<uint8_t>> full_files;
};

// The volume refused with the mark's explanation: nothing written to it.
void expect_refused(const RunResult& r, const std::vector<uint8_t>& before, const std::vector<uint8_t>& now) {
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("velk: drive C: was left in the middle of a run that was cut short"), std::string::npos)
        << r.err;
    EXPECT_EQ(now, before) << "nothing is written to a volume that is refused";
}

struct Way {
    const char* name;
    std::vector<std::string> switches;
    bool copy;  // cp, else mv
};

class MovedOrCopied : public MovedJournal, public ::testing::WithParamInterface<Way> {};

TEST_P(MovedOrCopied, IsFinishedFromItsJournalOrRefusedWithWhereItWas) {
    const Way& way = GetParam();
    reference(way.switches);
    if (HasFatalFailure()) return;
    const uint64_t n = requests_of_a_run(way.switches);
    ASSERT_GT(n, 8u);
    const std::string other = dir + (way.copy ? "/copy.img" : "/other.img");
    int finished = 0, refused = 0;
    for (uint64_t k = 1; k < 8; ++k) {
        const uint64_t at = n * k / 8;
        SCOPED_TRACE("cut at request " + std::to_string(at) + " of " + std::to_string(n));
        if (cut_at(way.switches, at) != VELK_POWER_CUT_STATUS || !std::filesystem::exists(journal())) continue;
        const std::vector<uint8_t> cut = read_file(image());
        if (way.copy)
            std::filesystem::copy_file(image(), other, std::filesystem::copy_options::overwrite_existing);
        else
            std::filesystem::rename(image(), other);
        std::vector<std::string> args = way.switches;
        args.push_back(other);
        const RunResult r = velk(args);
        if (r.status == 0 && read_file(other) == full) {
            ++finished;
            expect_finished(other);
            EXPECT_NE(r.err.find("finishing the run that was cut short, from the journal " + journal()),
                      std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(journal())) << "a finished journal is removed";
            if (way.copy) {
                // The volume it was copied from is left marked, without its journal.
                const RunResult again = velk({"-a", image()});
                expect_refused(again, cut, read_file(image()));
                EXPECT_NE(again.err.find("was removed when that run was finished on " + other), std::string::npos)
                    << again.err;
            }
            continue;
        }
        ++refused;
        expect_refused(r, cut, read_file(other));
        EXPECT_NE(r.err.find(journal()), std::string::npos) << "it names where its journal is: " << r.err;
        EXPECT_TRUE(std::filesystem::exists(journal())) << "a refused journal is kept";
        // The way out: the volume back at its place is finished there.
        if (!way.copy) std::filesystem::rename(other, image());
        const RunResult back = velk(way.switches.size() > 1 ? std::vector<std::string>{"-a", "-s", image()}
                                                            : std::vector<std::string>{"-a", image()});
        EXPECT_EQ(back.status, 0) << back.err;
        expect_finished(image());
    }
    EXPECT_GT(finished + refused, 3) << "the cuts must leave journals";
    // The journal's records vouch for the volume's state wherever it went.
    EXPECT_GT(finished, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, MovedOrCopied,
                         ::testing::Values(Way{"moved", {"-a"}, false}, Way{"copied", {"-a"}, true},
                                           Way{"moved_with_checkpoints", {"-a", "-s"}, false},
                                           Way{"copied_with_checkpoints", {"-a", "-s"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovedJournal, AJournalKeptElsewhereIsFoundWithoutTheOption) {
    reference({"-a"});
    if (HasFatalFailure()) return;
    const uint64_t n = requests_of_a_run({"-a"});
    const std::string kept = dir + "/kept/run.journal";
    std::filesystem::create_directory(dir + "/kept");
    int finished = 0;
    for (const uint64_t at : {n / 3, n / 2, n - 1}) {
        SCOPED_TRACE("cut at request " + std::to_string(at));
        if (cut_at({"-a"}, at, {"--journal=" + kept}) != VELK_POWER_CUT_STATUS || !std::filesystem::exists(kept))
            continue;
        const RunResult r = velk({"-a", image()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("the journal " + kept), std::string::npos) << r.err;
        expect_finished(image());
        EXPECT_FALSE(std::filesystem::exists(kept));
        ++finished;
    }
    EXPECT_GT(finished, 1);
}

TEST_F(MovedJournal, AMovedVolumeEditedSinceIsRefusedAndItsJournalKept) {
    const uint64_t n = requests_of_a_run({"-a"});
    ASSERT_EQ(cut_at({"-a"}, n / 2), VELK_POWER_CUT_STATUS);
    ASSERT_TRUE(std::filesystem::exists(journal()));
    const std::string other = dir + "/other.img";
    std::filesystem::rename(image(), other);
    ASSERT_TRUE(write_file(dir + "/NOTE.TXT", std::vector<uint8_t>(3000, 'n')));
    must({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", other, dir + "/NOTE.TXT", "::NOTE.TXT"});
    const std::vector<uint8_t> edited = read_file(other);
    const RunResult r = velk({"-a", other});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("velk: the journal " + journal()), std::string::npos) << r.err;
    EXPECT_EQ(read_file(other), edited) << "nothing is written to a volume that is refused";
    EXPECT_TRUE(std::filesystem::exists(journal()));
}

// A copy taken while its run is still under way: that run holds its
// journal open and locked, as a run of velk does (held here by the test).
TEST_F(MovedJournal, ACopyOfAVolumeWhoseRunIsUnderWayLeavesItsJournalAlone) {
    const uint64_t n = requests_of_a_run({"-a"});
    ASSERT_EQ(cut_at({"-a"}, n / 2), VELK_POWER_CUT_STATUS);
    const std::string copy = dir + "/copy.img";
    std::filesystem::copy_file(image(), copy);
    const std::vector<uint8_t> cut = read_file(copy), pending = read_file(journal());
    const int held = ::open(journal().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const RunResult r = velk({"-a", copy});
    ::close(held);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("velk: cannot read the journal " + journal() + ": in use by a run of velk still under way"),
              std::string::npos) << r.err;
    EXPECT_EQ(read_file(copy), cut);
    EXPECT_EQ(read_file(journal()), pending);
    // Once that run has let it go, the copy is finished from it.
    EXPECT_EQ(velk({"-a", copy}).status, 0);
}

// A cut right after the mark: the run wrote nothing else. Its copy is
// unmarked and worked on; the journal stays for the volume it was for.
TEST_F(MovedJournal, ACopyMarkedByARunThatWroteNothingElseIsUnmarkedAndTheJournalKept) {
    reference({"-a"});
    if (HasFatalFailure()) return;
    const std::string copy = dir + "/copy.img";
    for (uint64_t at = 1; at < 8; ++at) {
        if (cut_at({"-a"}, at) != VELK_POWER_CUT_STATUS || !std::filesystem::exists(journal())) continue;
        std::vector<uint8_t> cut = read_file(image());
        std::vector<uint8_t> unmarked = cut;
        std::copy(original.begin() + 3, original.begin() + 11, unmarked.begin() + 3);
        if (cut == original || unmarked != original) continue;  // not marked, or more written
        SCOPED_TRACE("cut at request " + std::to_string(at));
        std::filesystem::copy_file(image(), copy, std::filesystem::copy_options::overwrite_existing);
        const RunResult r = velk({"-a", copy});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("the mark is taken back, and its journal " + journal() + " is left for " + image()),
                  std::string::npos) << r.err;
        expect_finished(copy);
        EXPECT_TRUE(std::filesystem::exists(journal()));
        const RunResult own = velk({"-a", image()});
        EXPECT_EQ(own.status, 0) << own.err;
        EXPECT_NE(own.err.find("removed the journal " + journal()), std::string::npos) << own.err;
        expect_finished(image());
        return;
    }
    FAIL() << "no cut left only the mark";
}

TEST_F(MovedJournal, WithoutAnIndexAMovedVolumeIsRefusedAndLeftAsItWas) {
    const uint64_t n = requests_of_a_run({"-a"});
    // No state directory: no index is kept, and the run says nothing of it.
    std::filesystem::remove_all(state());
    ASSERT_EQ(cut_at({"-a"}, n / 2), VELK_POWER_CUT_STATUS);
    ASSERT_TRUE(std::filesystem::exists(journal()));
    const std::vector<uint8_t> cut = read_file(image());
    std::filesystem::rename(image(), dir + "/other.img");
    const RunResult r = velk({"-a", dir + "/other.img"});
    expect_refused(r, cut, read_file(dir + "/other.img"));
    EXPECT_NE(r.err.find("no journal of that run is at " + dir + "/other.img.velk-journal: start velk with "
                         "--journal=PATH"),
              std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(state()));
}

TEST_F(MovedJournal, ADamagedIndexIsBegunAgainAndTheRunGoesOn) {
    reference({"-a"});
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(state() + "/velk");
    std::filesystem::permissions(state() + "/velk", std::filesystem::perms::owner_all);
    ASSERT_TRUE(write_file(state() + "/velk/journals.index", std::vector<uint8_t>(300, 0xA5)));
    ASSERT_TRUE(write_file(image(), original));
    const RunResult r = velk({"-a", image()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("velk: the index " + state() + "/velk/journals.index failed its checks and was begun again"),
              std::string::npos) << r.err;
    expect_finished(image());
    EXPECT_FALSE(std::filesystem::exists(state() + "/velk/journals.index")) << "no entry is left";
}

}  // namespace
}  // namespace velk::e2e
