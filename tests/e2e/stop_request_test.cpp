// Ctrl-C, SIGTERM and SIGHUP during the move are answered as Esc and "y"
// are: the move stops where the volume is consistent, a "velk: " line says
// so, the FAT and directories are written back and the run ends with 0.
// Each signal comes at a known point: the VELK_RAISE_AT setting sends it at
// a drive write (a safety checkpoint's, so that paths remain), or the run
// waits at the abort question when it comes. The volume is checked by
// fsck.fat and read back by mtools afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <filesystem>

#include "e2e/images.h"
#include "support/live_process.h"
#include "support/process_runner.h"
#include "support/scratch_dir.h"

namespace velk::e2e {
namespace {

using test::LiveProcess;
using test::LiveSpec;
using test::read_file;
using test::write_file;

const std::string kStopNote = ": the move stopped where the volume is consistent";

class StopRequest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        ASSERT_TRUE(make_image(Recipe::FAT16_2K, tmp.file("original.img"), tmp));
        original = read_file(tmp.file("original.img"));
        files_before = mtools_files(tmp.file("original.img"), tmp, "before");
        ASSERT_TRUE(write_file(image(), original));
        const test::ProcessResult full = test::run_process({VELK_BINARY, {"-a", "-s10", "C:"}, env(), "", tmp.path()});
        ASSERT_EQ(full.exit_status, 0) << full.err;
        full_moved = moved_of(full.out);
        ASSERT_GT(full_moved, 0u) << "the sample must need work";
        ASSERT_TRUE(write_file(image(), original));
    }
    std::string image() const { return tmp.file("disk.img"); }
    std::string state() const { return tmp.file("state"); }
    std::map<std::string, std::string> env() const {
        return {{"VELK_DRIVE_C", image()}, {"XDG_STATE_HOME", state()}, {"HOME", tmp.path()}};
    }
    static unsigned moved_of(const std::string& out) {
        const size_t at = out.find("move  ");
        return at == std::string::npos ? 0u : static_cast<unsigned>(std::stoul(out.substr(at + 6)));
    }
    bool journal_left() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(state(), ec))
            if (e.is_regular_file() && e.path().extension() != ".lock") return true;
        return false;
    }
    // The stopped run left a sound volume with every file as it was, moved
    // less than a whole run, and no journal.
    void expect_stopped_cleanly(const std::string& out) {
        const unsigned moved = moved_of(out);
        EXPECT_LT(moved, full_moved) << out;
        EXPECT_EQ(out.find(" 100 % done"), std::string::npos);
        EXPECT_NE(out.find("Complete."), std::string::npos) << out;
        const RunResult fsck = run({"fsck.fat", "-n", image()});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        EXPECT_EQ(mtools_files(image(), tmp, "after" + std::to_string(++checks)), files_before);
        EXPECT_FALSE(journal_left()) << "a stopped run leaves no journal";
    }

    TempDir tmp;
    std::vector<uint8_t> original;
    std::map<std::string, std::vector<uint8_t>> files_before;
    unsigned full_moved = 0;
    int checks = 0;
};

struct RaiseCase {
    const char* name;
    const char* setting;  // VELK_RAISE_AT
    const char* said;     // how the note names it
    bool journal;
};

const RaiseCase kRaiseCases[] = {
    {"sigterm", "1:TERM", "SIGTERM", true},
    {"sigint", "1:INT", "Ctrl-C", true},
    {"sighup", "1:HUP", "SIGHUP", true},
    {"sigterm_no_journal", "1:TERM", "SIGTERM", false},
    {"later_sigterm", "40:TERM", "SIGTERM", true},
};

TEST_F(StopRequest, ASignalAtAWriteStopsTheMoveAtTheNextConsistentPoint) {
    for (const RaiseCase& c : kRaiseCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(image(), original));
        std::map<std::string, std::string> e = env();
        e["VELK_RAISE_AT"] = c.setting;
        // Batches that follow the paths end at every checkpoint, so the move
        // has ends to stop at after its first write; journaled region
        // batches gather the checkpoints, and this small run is one batch.
        e["VELK_BATCHES"] = "path";
        std::vector<std::string> args{"-a", "-s10", "C:"};
        if (!c.journal) args.insert(args.begin(), "--no-journal");
        const test::ProcessResult r = test::run_process({VELK_BINARY, args, e, "", tmp.path(), true});
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_NE(r.out.find("\nvelk: " + std::string(c.said) + kStopNote), std::string::npos) << r.out;
        expect_stopped_cleanly(r.out);
    }
}

// The run is held at the abort question (Esc from the script, and no
// answer yet), so the signal comes while it waits for a key.
TEST_F(StopRequest, ASignalAtTheAbortQuestionAnswersIt) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ASSERT_TRUE(write_file(image(), original));
        LiveProcess p({VELK_BINARY, {"-a", "-s10", "C:"}, env(), false, {}});
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.send("\x1b"));
        ASSERT_TRUE(p.wait_for("Abort ? y/n ")) << p.output();
        p.signal(sig);
        p.finish();
        EXPECT_EQ(p.exit_status(), 0) << p.output();
        const std::string said = sig == SIGTERM ? "SIGTERM" : "Ctrl-C";
        EXPECT_NE(p.output().find("Abort ? y/n \nvelk: " + said + kStopNote), std::string::npos) << p.output();
        expect_stopped_cleanly(p.output());
    }
}

// Ctrl-C as a byte: from a script, or a terminal that does not make it a
// signal. It is read at the first path's look at the keyboard.
TEST_F(StopRequest, CtrlCAsAKeyStopsTheMove) {
    const test::ProcessResult r = test::run_process({VELK_BINARY, {"-a", "C:"}, env(), "\x03", tmp.path(), true});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_NE(r.out.find("\nvelk: Ctrl-C" + kStopNote), std::string::npos) << r.out;
    expect_stopped_cleanly(r.out);
}

// nohup: a hangup the caller ignores stays ignored, and the run goes on to
// its end.
TEST_F(StopRequest, AnIgnoredHangupIsNotAnswered) {
    std::map<std::string, std::string> e = env();
    e["VELK_RAISE_AT"] = "1:HUP";
    LiveSpec launch{VELK_BINARY, {"-a", "-s10", "C:"}, e, false, {SIGHUP}};
    LiveProcess p(launch);
    ASSERT_TRUE(p.started());
    p.finish();
    EXPECT_EQ(p.exit_status(), 0) << p.output();
    EXPECT_EQ(p.output().find("velk: "), std::string::npos) << p.output();
    EXPECT_EQ(moved_of(p.output()), full_moved);
}

// On a terminal: Ctrl-C typed at the abort question reaches the run as the
// terminal's interrupt and answers the question.
TEST_F(StopRequest, CtrlCTypedOnTheTerminalAtTheAbortQuestion) {
    LiveSpec launch{VELK_BINARY, {"-a", "-s10", "C:"}, env(), true, {}};
    LiveProcess p(launch);
    if (!p.started()) GTEST_SKIP() << "no pseudo-terminal on this host";
    // Typed once the keyboard is raw (the banner follows), so Esc is a key
    // waiting for the first path's look at the keyboard.
    ASSERT_TRUE(p.wait_for("Drive")) << p.output();
    ASSERT_TRUE(p.send("\x1b"));
    ASSERT_TRUE(p.wait_for("Abort ? y/n ")) << p.output();
    ASSERT_TRUE(p.send("\x03"));
    p.finish();
    EXPECT_EQ(p.exit_status(), 0) << p.output();
    EXPECT_NE(p.output().find("velk: Ctrl-C" + kStopNote), std::string::npos) << p.output();
    EXPECT_TRUE(p.terminal_lflag() & ICANON) << "the terminal is left raw";
    expect_stopped_cleanly(p.output());
}

// Before the move nothing has been written: Ctrl-C at the confirmation ends
// the process by the interrupt, as for any command, with the terminal as it
// was, the image unchanged and no journal.
TEST_F(StopRequest, CtrlCAtTheConfirmationEndsTheRunBeforeAnyWrite) {
    LiveSpec launch{VELK_BINARY, {"C:"}, env(), true, {}};
    LiveProcess p(launch);
    if (!p.started()) GTEST_SKIP() << "no pseudo-terminal on this host";
    ASSERT_TRUE(p.wait_for("Start O.K.  y/n ? ")) << p.output();
    ASSERT_TRUE(p.send("\x03"));
    p.finish();
    EXPECT_EQ(p.killed_by(), SIGINT) << p.output();
    EXPECT_EQ(p.terminal_lflag() & (ICANON | ECHO), unsigned{ICANON | ECHO}) << "the terminal is left raw";
    EXPECT_EQ(read_file(image()), original);
    EXPECT_FALSE(journal_left());
}

}  // namespace
}  // namespace velk::e2e
