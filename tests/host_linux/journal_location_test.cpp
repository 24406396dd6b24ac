/*
 * Checks where a drive's journal is to be placed: beside an image file, or in the user's state
 * directory for a block device. The first tests take the pieces one at a time: the state directory
 * from the environment, the file name from the volume's offset, and the stable name from a
 * directory of links. The later ones go through HostDos, which is given a drive mapping in a
 * made-up environment, and compare the whole path or the reason for an empty one. The images come
 * from real formatting tools, and the device test is skipped where no readable block device is
 * found.
 */
#include "host_linux/journal_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "dos_standins/host_dos.h"
#include "support/fake_platform.h"
#include "support/mkfs_images.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// The scratch directory may itself be reached through a link, while journal paths are resolved, so
// the expected side is resolved too. The path must exist, or canonical() throws.
std::string real(const std::string& path) { return std::filesystem::canonical(path).string(); }

// ---- The state directory ---------------------------------------------------

struct StateRow {
    // In these rows null and "" differ: null leaves the variable out of the environment, "" sets
    // it to nothing.
    const char* name;
    const char* xdg;   // null: unset
    const char* home;  // null: unset
    const char* expect;  // empty: none, with a reason
};
class JournalStateDirectory : public ::testing::TestWithParam<StateRow> {};

TEST_P(JournalStateDirectory, FollowsTheXdgRules) {
    const StateRow& row = GetParam();
    MapEnvironment env;
    if (row.xdg) env.vars["XDG_STATE_HOME"] = row.xdg;
    if (row.home) env.vars["HOME"] = row.home;
    std::string why;
    EXPECT_EQ(journal_state_directory(env, why), row.expect);
    // A reason has to be given exactly when no directory is: a row that expects a path needs `why`
    // empty, a row that expects "" needs it filled.
    EXPECT_EQ(why.empty(), std::string(row.expect) != "") << why;
}

// A relative XDG_STATE_HOME falls back to HOME, but a relative HOME has nothing to fall back to
// and gives no directory. Trailing slashes are dropped before the rest is added, so "/" gives
// "/.local/state/velk" with a single slash in front.
INSTANTIATE_TEST_SUITE_P(
    Settings, JournalStateDirectory,
    ::testing::Values(StateRow{"xdg_wins", "/x/state", "/home/u", "/x/state/velk"},
                      StateRow{"xdg_trailing_slash", "/x/state//", "/home/u", "/x/state/velk"},
                      StateRow{"relative_xdg_is_ignored", "state", "/home/u", "/home/u/.local/state/velk"},
                      StateRow{"empty_xdg_is_ignored", "", "/home/u", "/home/u/.local/state/velk"},
                      StateRow{"home_alone", nullptr, "/home/u/", "/home/u/.local/state/velk"},
                      StateRow{"home_is_root", nullptr, "/", "/.local/state/velk"},
                      StateRow{"relative_home", nullptr, "u", ""},
                      StateRow{"neither", nullptr, nullptr, ""}),
    [](const ::testing::TestParamInfo<StateRow>& i) { return std::string(i.param.name); });

// ---- Names -----------------------------------------------------------------

TEST(JournalNames, TheOffsetIsPartOfTheNameUnlessTheVolumeStartsTheFile) {
    // Several volumes in one image need a journal each. The one at byte 32256 carries that number,
    // and the one at 0 keeps the plain name.
    EXPECT_EQ(journal_file_name("disk.img", 0), "disk.img.velk-journal");
    EXPECT_EQ(journal_file_name("disk.img", 32256), "disk.img.32256.velk-journal");
    // A stable name is used as it is, and the device numbers and the offset are left out. Without
    // one the stem is built from them: major 8, minor 16 and 1 << 20 = 1048576 give
    // "dev-8:16-1048576".
    EXPECT_EQ(device_journal_stem("usb-Stick_123-0:0", 8, 16, 1 << 20), "usb-Stick_123-0:0");
    EXPECT_EQ(device_journal_stem("", 8, 16, 1 << 20), "dev-8:16-1048576");
}

TEST(JournalNames, AStableDeviceNameIsTheFirstLinkThatReachesTheDevice) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Regular files play the device nodes, so the test needs neither root nor hardware.
    for (const char* node : {"dev0", "dev1", "dev2"}) ASSERT_TRUE(write_file(dir.file(node), {}));
    ASSERT_EQ(::mkdir(dir.file("by-id").c_str(), 0755), 0);
    const struct {
        const char* link;
        // Relative targets are resolved from the link's own directory, by-id, hence the "../". The
        // dangling link must be passed over without ending the search.
        const char* target;
    } links[] = {{"usb-B", "../dev0"}, {"ata-A", "../dev0"}, {"wwn-C", "../dev1"}, {"dangling", "../none"}};
    for (const auto& l : links) ASSERT_EQ(::symlink(l.target, dir.file(std::string("by-id/") + l.link).c_str()), 0);
    ASSERT_EQ(::symlink("dev0", dir.file("alias").c_str()), 0);

    // Both usb-B and ata-A reach dev0, and usb-B was made first. The answer is the first by name,
    // so it does not hang on the order in which the directory is listed.
    EXPECT_EQ(stable_device_name(dir.file("by-id"), dir.file("dev0")), "ata-A");
    EXPECT_EQ(stable_device_name(dir.file("by-id"), dir.file("alias")), "ata-A") << "through a link";
    EXPECT_EQ(stable_device_name(dir.file("by-id"), dir.file("dev1")), "wwn-C");
    // No link to the device and no directory of links at all give the same empty name, for which
    // the caller falls back to the device numbers.
    EXPECT_EQ(stable_device_name(dir.file("by-id"), dir.file("dev2")), "");
    EXPECT_EQ(stable_device_name(dir.file("missing"), dir.file("dev0")), "");
}

// ---- Per drive -------------------------------------------------------------

class JournalPathImages : public ::testing::TestWithParam<MkfsImage> {};

TEST_P(JournalPathImages, BesideTheImageWithTheVolumeOffset) {
    const MkfsImage& row = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("disk.img");
    ASSERT_TRUE(row.make(img)) << "image tool failed";
    const std::vector<uint8_t> original = read_file(img);
    MapEnvironment env;
    // The suffix is the part of the mapping that follows the file name; it may be empty.
    env.vars["VELK_DRIVE_C"] = img + row.suffix;
    HostDos dos(env);
    std::string why;
    // A base of 0 adds nothing; a base of 32256, say, would give "disk.img.32256.velk-journal".
    const std::string expect =
        real(dir.path()) + "/disk.img" + (row.base ? "." + std::to_string(row.base) : "") + ".velk-journal";
    // Drives are counted from 0 for A, so 2 is the C that was mapped above.
    EXPECT_EQ(dos.journal_path(2, why), expect) << why;
    EXPECT_EQ(why, "");
    EXPECT_EQ(read_file(img), original);
    std::vector<uint8_t> block;
    // Asking for the path must leave the drive usable: the same object can still open the volume
    // afterwards.
    EXPECT_TRUE(dos.get_dpb(2, block)) << "no lock was taken: " << dos.last_error();
}

INSTANTIATE_TEST_SUITE_P(Mkfs, JournalPathImages, ::testing::ValuesIn(mkfs_images()),
                         [](const ::testing::TestParamInfo<MkfsImage>& i) { return std::string(i.param.name); });

// A formatted floppy image and an environment that each test fills in. JournalPathRefused builds
// on it as well, for the rows that need a valid image with a bad offset.
class JournalPathFloppy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        img = dir.file("floppy.img");
        // mkfs.fat counts in blocks of 1024 bytes, so 1440 of them make an image of 1,474,560
        // bytes; -C creates the file.
        ASSERT_TRUE(run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440"));
    }
    // Builds a new HostDos for each mapping, so nothing found for an earlier one can be carried
    // over.
    std::string journal_of(const std::string& mapping) {
        env.vars["VELK_DRIVE_C"] = mapping;
        HostDos dos(env);
        return dos.journal_path(2, why);
    }
    ScratchDir dir;
    std::string img, why;
    MapEnvironment env;
};

TEST_F(JournalPathFloppy, NamesOfOneVolumeShareOneJournal) {
    const std::string plain = journal_of(img);
    ASSERT_EQ(plain, real(dir.path()) + "/floppy.img.velk-journal") << why;
    ASSERT_EQ(::symlink(img.c_str(), dir.file("link.img").c_str()), 0);
    EXPECT_EQ(journal_of(dir.file("link.img")), plain) << "the link is resolved";
    EXPECT_EQ(journal_of(img + "@@0"), plain) << "offset 0 is the same volume";
    EXPECT_EQ(journal_of(dir.path() + "/./floppy.img"), plain);
}

TEST_F(JournalPathFloppy, TheDriveOptionWinsAndOtherDrivesHaveTheirOwn) {
    // The environment names a file that does not exist, so the expected path can only come from
    // map_drive().
    env.vars["VELK_DRIVE_C"] = dir.file("missing.img");
    HostDos dos(env);
    dos.map_drive('c', img);
    EXPECT_EQ(dos.journal_path(2, why), real(dir.path()) + "/floppy.img.velk-journal") << why;
}

struct RefusedRow {
    const char* name;
    // Counted from 0 for A; 25 is Z, so 26 in the rows below is the first number that is no drive.
    uint8_t drive;
    const char* mapping;  // relative to the scratch directory; "" unmapped
    const char* why_contains;
};
class JournalPathRefused : public JournalPathFloppy, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(JournalPathRefused, EmptyWithAReason) {
    const RefusedRow& row = GetParam();
    // Shorter than one 512-byte sector, so it cannot hold a boot sector.
    ASSERT_TRUE(write_file(dir.file("short.img"), std::vector<uint8_t>(100, 0)));
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    // Drive 2 gives VELK_DRIVE_C. The rows with drives 3 and 26 have no mapping and set nothing,
    // so no variable name is ever made from 26.
    if (*row.mapping) env.vars[std::string("VELK_DRIVE_") + static_cast<char>('A' + row.drive)] = dir.file(row.mapping);
    HostDos dos(env);
    EXPECT_EQ(dos.journal_path(row.drive, why), "");
    EXPECT_NE(why.find(row.why_contains), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Drives, JournalPathRefused,
    ::testing::Values(RefusedRow{"unmapped", 3, "", "not mapped"},
                      RefusedRow{"no_such_drive", 26, "", "no such drive"},
                      RefusedRow{"missing_file", 2, "missing.img", "No such file or directory"},
                      RefusedRow{"directory", 2, "sub", "neither an image file nor a block device"},
                      RefusedRow{"no_volume", 2, "short.img", "short.img"},
                      RefusedRow{"offset_past_the_end", 2, "floppy.img@@99999999", "beyond the end"},
                      RefusedRow{"malformed_offset", 2, "floppy.img@@x", "not a byte count"}),
    [](const ::testing::TestParamInfo<RefusedRow>& i) { return std::string(i.param.name); });

TEST(JournalPathDefault, AStandInWithoutJournalsSaysSo) {
    MemoryDos dos;
    std::string why;
    EXPECT_EQ(dos.journal_path(2, why), "");
    EXPECT_EQ(why, "no journal for this drive");
}

// A block device of this machine, opened read-only and never read: the
// mapping gives an offset, so no sector is looked at. Skipped where the
// machine shows none.
std::string some_block_device() {
    std::error_code ec;
    std::vector<std::string> found;
    // Errors go to `ec` and end the walk instead of throwing, so a machine whose /dev cannot be
    // listed just yields no device.
    for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        const std::string p = it->path().string();
        if (::stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && ::access(p.c_str(), R_OK) == 0) found.push_back(p);
    }
    // Sorted so that the same machine offers the same device on each run.
    std::sort(found.begin(), found.end());
    for (const std::string& p : found) {
        MapEnvironment env;
        // Has to be absolute: without a state directory journal_path() would be empty for each
        // device, and all of them would be passed over.
        env.vars["HOME"] = "/h";
        env.vars["VELK_DRIVE_C"] = p + "@@512";
        HostDos dos(env);
        std::string why;
        if (!dos.journal_path(2, why).empty()) return p;  // sized, and 512 bytes long at least
    }
    return {};
}

TEST(JournalPathDevice, InTheStateDirectoryNamedAfterTheDevice) {
    const std::string device = some_block_device();
    if (device.empty()) GTEST_SKIP() << "no readable block device here";
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    MapEnvironment env;
    env.vars["HOME"] = dir.path();
    env.vars["VELK_DRIVE_C"] = device + "@@512";
    std::string why;
    const std::string path = HostDos(env).journal_path(2, why);
    const std::string state = dir.path() + "/.local/state/velk/";
    // rfind() with position 0 matches at the very start only, so this is a test for a prefix.
    ASSERT_EQ(path.rfind(state, 0), 0u) << path << " " << why;
    const std::string name = path.substr(state.size());
    struct stat st {};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    const std::string stable = stable_device_name("/dev/disk/by-id", device);
    const std::string numbers = "dev-" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "-";
    // The expected start depends on the machine: the by-id name and a dot if a link reaches the
    // device, otherwise the device numbers.
    EXPECT_EQ(name.rfind(stable.empty() ? numbers : stable + ".", 0), 0u) << name;
    // The offset follows the stem in both cases. Without a stable name it appears twice, as in
    // "dev-8:16-512.512.velk-journal".
    EXPECT_EQ(name.substr(name.size() - std::string(".512.velk-journal").size()), ".512.velk-journal") << name;

    env.vars["XDG_STATE_HOME"] = dir.file("xdg");
    // HOME is still set, so this also shows that XDG_STATE_HOME wins. Only the directory changes,
    // not the journal's name.
    EXPECT_EQ(HostDos(env).journal_path(2, why), dir.file("xdg") + "/velk/" + name);
    env.vars.erase("XDG_STATE_HOME");
    env.vars.erase("HOME");
    // With neither variable there is no place for a device's journal, and the reason must mention
    // HOME.
    EXPECT_EQ(HostDos(env).journal_path(2, why), "");
    EXPECT_NE(why.find("HOME"), std::string::npos) << why;
}

}  // namespace
}  // namespace velk::test
