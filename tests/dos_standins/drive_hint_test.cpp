// The line that explains a drive refusal to the user: which drive, the path
// tried and where its mapping came from, why it failed, how to map one. A
// drive that opens, or a volume another run holds locked, needs none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "dos_standins/host_dos.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// One way for a drive to be refused, with the fragments its hint must contain.
struct HintRow {
    const char* name;
    // Sets up the drive C: mapping; returns the path that the hint must name.
    std::function<std::string(const ScratchDir&, MapEnvironment&, HostDos&)> setup;
    std::vector<const char*> says;  // in this order
};

class DriveHint : public ::testing::TestWithParam<HintRow> {};

TEST_P(DriveHint, NamesTheDriveThePathAndTheCause) {
    // The setup runs after the HostDos is built, so the cases rely on a mapping added to env.vars
    // afterwards still being seen when get_dpb looks for the drive.
    ScratchDir dir;
    MapEnvironment env;
    HostDos dos(env);
    const std::string path = GetParam().setup(dir, env, dos);
    std::vector<uint8_t> block;
    ASSERT_FALSE(dos.get_dpb(2, block));
    const std::string hint = dos.refusal_hint();
    EXPECT_EQ(hint.rfind("drive C: ", 0), 0u) << hint;
    EXPECT_EQ(hint.find('\n'), std::string::npos) << hint;
    // The unmapped row returns an empty path, which is found in any string, so this check has
    // force only for the other rows.
    EXPECT_NE(hint.find(path), std::string::npos) << hint;
    size_t at = 0;
    for (const char* part : GetParam().says) {
        // Each search starts where the previous match began, which is what enforces the order of
        // the fragments.
        at = hint.find(part, at);
        ASSERT_NE(at, std::string::npos) << "missing: " << part << "\n" << hint;
    }
}

// 33000 KiB are 66000 sectors. With one sector per cluster, the reserved sectors and two FATs of
// roughly 500 sectors each leave fewer than the 65525 clusters that FAT32 requires.
std::string fat32(const ScratchDir& d) {
    run_quiet("mkfs.fat -C -F 32 -s 1 " + d.file("f32.img") + " 33000");  // too few clusters
    return d.file("f32.img");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DriveHint,
    ::testing::Values(
        HintRow{"unmapped", [](const ScratchDir&, MapEnvironment&, HostDos&) { return std::string(); },
                {"is not mapped", "velk -a disk.img", "--drive=C:PATH", "VELK_DRIVE_C=PATH"}},
        HintRow{"missing_file_from_the_environment",
                [](const ScratchDir& d, MapEnvironment& e, HostDos&) {
                    e.vars["VELK_DRIVE_C"] = d.file("nope.img");
                    return d.file("nope.img");
                },
                {"cannot open", "No such file or directory", "(from VELK_DRIVE_C)"}},
        HintRow{"missing_file_from_the_command_line",
                [](const ScratchDir& d, MapEnvironment& e, HostDos& dos) {
                    e.vars["VELK_DRIVE_C"] = d.file("other.img");
                    // Both mappings name missing files, so the path in the hint shows which one
                    // was used: the command line wins over the environment. The lower-case letter
                    // must reach the same drive C:.
                    dos.map_drive('c', d.file("gone.img"));
                    return d.file("gone.img");
                },
                {"No such file or directory", "(named on the command line)"}},
        HintRow{"directory",
                [](const ScratchDir& d, MapEnvironment& e, HostDos&) {
                    e.vars["VELK_DRIVE_C"] = d.path();
                    return d.path();
                },
                {"cannot open", "Is a directory"}},
        HintRow{"no_boot_sector",
                [](const ScratchDir& d, MapEnvironment& e, HostDos&) {
                    // 100 bytes open without trouble but cannot fill a 512-byte sector, so the
                    // refusal comes from reading, not from opening.
                    write_file(d.file("short.img"), std::vector<uint8_t>(100, 0));
                    e.vars["VELK_DRIVE_C"] = d.file("short.img");
                    return d.file("short.img");
                },
                {"too short to hold a boot sector"}},
        HintRow{"fat32_volume",
                [](const ScratchDir& d, MapEnvironment& e, HostDos&) {
                    e.vars["VELK_DRIVE_C"] = fat32(d);
                    return d.file("f32.img");
                },
                {"not a FAT volume", "fewer than 65525 clusters"}},
        HintRow{"offset_not_a_number",
                [](const ScratchDir& d, MapEnvironment& e, HostDos&) {
                    // The image is never created, yet the hint must complain about the offset and
                    // not about a missing file. It quotes the mapping whole, including the
                    // malformed part.
                    e.vars["VELK_DRIVE_C"] = d.file("x.img") + "@@1k";
                    return d.file("x.img") + "@@1k";
                },
                {"the offset after @@ is not a byte count"}}),
    [](const auto& info) { return std::string(info.param.name); });

class DriveWithoutHint : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440"));
        env.vars["VELK_DRIVE_C"] = img;
    }
    // Members are initialised in the order they are declared, so dir has to stay above img, whose
    // path is built from it.
    ScratchDir dir;
    std::string img = dir.file("floppy.img");
    MapEnvironment env;
    std::vector<uint8_t> block;
};

TEST_F(DriveWithoutHint, AVolumeThatOpens) {
    HostDos dos(env);
    ASSERT_TRUE(dos.get_dpb(2, block)) << dos.last_error();
    EXPECT_EQ(dos.refusal_hint(), "");
}

// The same object fails first and then succeeds, which shows that a successful open clears the
// earlier hint and that a second map_drive call replaces the first.
TEST_F(DriveWithoutHint, AVolumeThatOpensAfterAFailedOne) {
    HostDos dos(env);
    dos.map_drive('C', dir.file("nope.img"));
    ASSERT_FALSE(dos.get_dpb(2, block));
    ASSERT_NE(dos.refusal_hint(), "");
    dos.map_drive('C', img);
    ASSERT_TRUE(dos.get_dpb(2, block)) << dos.last_error();
    EXPECT_EQ(dos.refusal_hint(), "");
}

TEST_F(DriveWithoutHint, AVolumeAnotherRunHoldsLocked) {
    int fd = ::open(img.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, so this descriptor conflicts with the one
    // HostDos opens even within a single process and can play the other run. It stays open until
    // the checks are done, since closing it would release the lock.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    HostDos dos(env);
    EXPECT_FALSE(dos.get_dpb(2, block));
    // The refusal is reported through drive_busy instead, so a caller can tell a locked volume
    // from a drive that is mapped wrongly.
    EXPECT_TRUE(dos.drive_busy());
    EXPECT_EQ(dos.refusal_hint(), "");
    ::close(fd);
}

}  // namespace
}  // namespace velk::test
