// The journal's place as the built command meets it: a journal left beside
// an image that was since replaced, what may stand at the journal's path
// instead of a journal, --journal= naming things that are not journals, and
// a block device whose journal has no place. Each is refused with a "velk: "
// line before anything is written, and the image and every planted file are
// byte for byte what they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "e2e/images.h"
#include "rehearsal/power_cut.h"
#include "support/scratch_dir.h"
#include "support/shell_lines.h"

namespace velk::e2e {
namespace {

using test::attach_loop;
using test::read_file;
using test::write_file;

class JournalPlace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = std::filesystem::canonical(tmp.path()).string();
        ASSERT_TRUE(make_image(Recipe::FAT16_512, image(), tmp));
        original = read_file(image());
    }
    std::string image() const { return dir + "/disk.img"; }
    std::string journal() const { return dir + "/disk.img.velk-journal"; }
    RunResult velk(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), VELK_BINARY);
        return run(args, env);
    }
    // A run of `velk -a` cut by a simulated power failure while it moves
    // data, so that its journal is pending.
    void cut_mid_run() {
        for (const char* cut : {"60", "120", "30", "240", "15"}) {
            ASSERT_TRUE(write_file(image(), original));
            const RunResult r = velk({"-a", image()}, {{"VELK_POWER_CUT", cut}});
            if (r.status == VELK_POWER_CUT_STATUS && std::filesystem::exists(journal()) &&
                read_file(image()) != original)
                return;
        }
        FAIL() << "no cut left a pending journal";
    }
    TempDir tmp;
    std::string dir;
    std::vector<uint8_t> original;
};

TEST_F(JournalPlace, AGenuineJournalBesideAnImageOfOtherSectorsIsRefused) {
    cut_mid_run();
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> pending = read_file(journal());
    // The same path now holds another volume, of 2048-byte sectors.
    ASSERT_TRUE(std::filesystem::remove(image()));
    must({"mkfs.fat", "-S", "2048", "-C", image(), "4096"});
    const std::vector<uint8_t> other = read_file(image());

    const RunResult r = velk({"-a", image()});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("velk: the journal " + journal() +
                         " belongs to another volume (its sectors are 512 bytes, those of drive C: 2048); not applied"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(image()), other) << "nothing written";
    EXPECT_EQ(read_file(journal()), pending) << "kept as it was";
}

// What may stand at the journal's place beside the image.
struct PlantedCase {
    const char* name;
    const char* told;  // in the "velk: " line, after the path
    bool needs_root;
};

class PlantedBesideTheImage : public JournalPlace, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedBesideTheImage, IsNamedAndNeverWrittenTruncatedOrChmodded) {
    const std::string kind = GetParam().name;
    if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
    const std::string precious = dir + "/precious";
    ASSERT_TRUE(write_file(precious, std::vector<uint8_t>(3000, 0x5A)));
    ASSERT_EQ(::chmod(precious.c_str(), 0644), 0);
    if (kind == "symlink") {
        ASSERT_EQ(::symlink(precious.c_str(), journal().c_str()), 0);
    } else if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(journal().c_str(), 0600), 0);
    } else if (kind == "hard_link") {
        ASSERT_EQ(::link(precious.c_str(), journal().c_str()), 0);
    } else {  // another user's file
        ASSERT_TRUE(write_file(journal(), std::vector<uint8_t>(3000, 0x11)));
        ASSERT_EQ(::chmod(journal().c_str(), 0600), 0);
        ASSERT_EQ(::chown(journal().c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(::lstat(journal().c_str(), &before), 0);

    const RunResult r = velk({"-a", image()});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("velk: the journal " + journal() + " is not a file of your own (" + GetParam().told + ")"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(image()), original);
    EXPECT_EQ(read_file(precious), std::vector<uint8_t>(3000, 0x5A));
    struct stat after {};
    ASSERT_EQ(::lstat(journal().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedBesideTheImage,
                         ::testing::Values(PlantedCase{"symlink", "a symbolic link", false},
                                           PlantedCase{"fifo", "a FIFO", false},
                                           PlantedCase{"hard_link", "a file with 2 names (hard links)", false},
                                           PlantedCase{"other_owner", "owned by user 65534, not by root", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --journal= naming what is not a journal: the volume itself, another file,
// a directory, a device.
struct OptionCase {
    const char* name;
    const char* before, *after;  // the line is "velk: " before, the path, after
};

class AJournalOptionAtWhatIsNoJournal : public JournalPlace, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(AJournalOptionAtWhatIsNoJournal, IsRefusedBeforeAnythingIsWritten) {
    const std::string kind = GetParam().name;
    std::string at;
    if (kind == "the_image") at = image();
    if (kind == "a_file") {
        at = dir + "/notes.txt";
        ASSERT_TRUE(write_file(at, {'n', 'o', 't', 'e', 's', '\n'}));
    }
    if (kind == "a_directory") at = dir;
    if (kind == "dev_null") at = "/dev/null";
    const std::vector<uint8_t> planted = kind == "a_file" ? read_file(at) : std::vector<uint8_t>{};

    const RunResult r = velk({"-a", "--journal=" + at, image()});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find(std::string("velk: ") + GetParam().before + at + GetParam().after), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("may be in the middle of a run"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(image()), original) << "nothing written, nothing removed";
    if (kind == "a_file") {
        EXPECT_EQ(read_file(at), planted);
    } else if (kind == "a_directory") {
        EXPECT_TRUE(std::filesystem::is_directory(at));
    } else if (kind == "dev_null") {
        EXPECT_TRUE(std::filesystem::is_character_file(at));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, AJournalOptionAtWhatIsNoJournal,
    ::testing::Values(OptionCase{"the_image", "", " is not a journal of velk"},
                      OptionCase{"a_file", "", " is not a journal of velk"},
                      OptionCase{"a_directory", "the journal ", " is not a file of your own (a directory)"},
                      OptionCase{"dev_null", "the journal ", " is not a file of your own (a character device)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A block device keeps its journal in the per-user state directory: where
// that cannot be told or made, a run that writes stops before anything is
// written, and no directory is made up.
struct HomeCase {
    const char* name;
    std::map<std::string, std::string> env;  // besides PATH; HOME and XDG_STATE_HOME unset unless here
    const char* told;
};

class ABlockDeviceWithoutAStateDirectory : public JournalPlace, public ::testing::WithParamInterface<HomeCase> {
protected:
    test::LoopDevicesHeld loop_devices;
    void SetUp() override {
        JournalPlace::SetUp();
        if (HasFatalFailure()) return;
        if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
        loop = attach_loop(image());
        if (loop.empty()) GTEST_SKIP() << "losetup cannot attach a loop device here";
    }
    void TearDown() override {
        if (!loop.empty()) test::run_quiet("losetup -d " + loop);
    }
    std::string loop;
};

TEST_P(ABlockDeviceWithoutAStateDirectory, StopsBeforeItWritesAndSaysTheWayOut) {
    std::map<std::string, std::string> env = GetParam().env;
    for (auto& [k, v] : env) v = std::regex_replace(v, std::regex("DIR"), dir);
    const RunResult r = velk({"-a", loop}, env);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find(GetParam().told), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--journal=PATH keeps"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--no-journal runs without one"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(image()), original);
    EXPECT_FALSE(std::filesystem::exists(dir + "/gone")) << "a missing home is not made";
}

INSTANTIATE_TEST_SUITE_P(
    Homes, ABlockDeviceWithoutAStateDirectory,
    ::testing::Values(
        HomeCase{"neither_set", {}, "neither XDG_STATE_HOME nor HOME names a directory for the journal; nothing was written"},
        HomeCase{"empty_home", {{"HOME", ""}}, "neither XDG_STATE_HOME nor HOME names a directory for the journal"},
        HomeCase{"relative_home", {{"HOME", "home/u"}}, "neither XDG_STATE_HOME nor HOME names a directory for the journal"},
        HomeCase{"missing_home", {{"HOME", "DIR/gone"}}, "No such file or directory; nothing was written"},
        HomeCase{"missing_state_home", {{"XDG_STATE_HOME", "DIR/gone"}}, "No such file or directory; nothing was written"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalPlace, UnderAnExistingHomeTheStateDirectoryIsMadeAndTheRunJournaled) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    const test::LoopDevicesHeld loop_devices;
    const std::string loop = attach_loop(image());
    if (loop.empty()) GTEST_SKIP() << "losetup cannot attach a loop device here";
    ASSERT_EQ(::mkdir((dir + "/home").c_str(), 0755), 0);
    const RunResult r = velk({"-a", loop}, {{"HOME", dir + "/home"}});
    test::run_quiet("losetup -d " + loop);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/home/.local/state/velk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/home/.local/state/velk")) << "its journal is gone with the run";
}

}  // namespace
}  // namespace velk::e2e
