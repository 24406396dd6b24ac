// The built command over a real loop device (root and a kernel with loop
// devices and ext2 needed; skipped with the reason elsewhere). The image file
// holds an ext2 file system in its first MB, attached to a loop device and
// mounted, and a FAT floppy behind it, which velk is pointed at with @@: the
// image backs a mounted loop device, so a run that writes is refused before
// the FAT is read; -d and --report go on with a warning.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>


#include "support/process_runner.h"
#include "support/scratch_dir.h"
#include "support/shell_lines.h"

namespace velk::test {
namespace {

constexpr uint64_t kExtBytes = 1u << 20;

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class MountedImage : public ::testing::Test {
protected:
    test::LoopDevicesHeld loop_devices;
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
        const std::string ext = dir.file("ext.part"), fat = dir.file("fat.part");
        if (!run_quiet("mkfs.ext2 -q -F " + ext + " 1024") || !run_quiet("mkfs.fat -C -F 12 --invariant " + fat + " 1440"))
            GTEST_SKIP() << "mkfs.ext2 or mkfs.fat failed";
        std::vector<uint8_t> bytes = read_file(ext);
        const std::vector<uint8_t> volume = read_file(fat);
        bytes.insert(bytes.end(), volume.begin(), volume.end());
        ASSERT_EQ(bytes.size(), kExtBytes + 1474560u);
        ASSERT_TRUE(write_file(img, bytes));
        loop = first_output_line("losetup -f --show --sizelimit " + std::to_string(kExtBytes) + " " + img);
        if (loop.empty()) GTEST_SKIP() << "losetup cannot attach a loop device here";
        ::mkdir(mnt.c_str(), 0755);
        if (!run_quiet("mount -t ext2 " + loop + " " + mnt)) GTEST_SKIP() << "cannot mount ext2 on " << loop;
        mounted = true;
        before = read_file(img);
    }
    void TearDown() override {
        if (mounted) run_quiet("umount " + mnt);
        if (!loop.empty()) run_quiet("losetup -d " + loop);
    }
    ProcessResult velk(std::vector<std::string> args) {
        return run_process({VELK_BINARY, std::move(args), {}, "", dir.path()});
    }

    ScratchDir dir;
    std::string img = dir.file("disk.img");
    std::string fat_volume = img + "@@" + std::to_string(kExtBytes);
    std::string mnt = dir.file("mnt");
    std::string loop;
    bool mounted = false;
    std::vector<uint8_t> before;
};

TEST_F(MountedImage, AWritingRunIsRefusedBeforeTheFatIsRead) {
    ProcessResult r = velk({"-a", fat_volume});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(ends_with(r.out, "Get DPB.\n")) << r.out;
    EXPECT_TRUE(ends_with(r.err, "Error : Drive C: is in use by another program. \nvelk: " + loop + " (backed by " +
                                     img + ") is mounted on " + mnt + "\n"))
        << r.err;
    EXPECT_EQ(read_file(img), before);
}

TEST_F(MountedImage, TheMountedLoopDeviceItselfIsRefused) {
    ProcessResult r = velk({"-a", loop});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(ends_with(r.err, "Error : Drive C: is in use by another program. \nvelk: " + loop +
                                     " is mounted on " + mnt + "\n"))
        << r.err;
    EXPECT_EQ(read_file(img), before);
}

struct ReadOnlyRow {
    const char* name;
    std::vector<std::string> switches;
    const char* done;  // what the finished run printed
};

class MountedImageReadOnly : public MountedImage, public ::testing::WithParamInterface<ReadOnlyRow> {};

TEST_P(MountedImageReadOnly, GoesOnWithAWarning) {
    std::vector<std::string> args = GetParam().switches;
    args.push_back(fat_volume);
    ProcessResult r = velk(args);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("velk: drive C: " + loop + " (backed by " + img + ") is mounted on " + mnt +
                         "; it may change while it is read\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find(GetParam().done), std::string::npos) << r.out;
    EXPECT_EQ(read_file(img), before);
}

INSTANTIATE_TEST_SUITE_P(Runs, MountedImageReadOnly,
                         ::testing::Values(ReadOnlyRow{"demo", {"-a", "-d"}, "Get all Directories.\n"},
                                           ReadOnlyRow{"report", {"--report"}, "Report of drive C:"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loop device that is attached but neither mounted nor held keeps nothing
// off its image; one that another program opened exclusively is refused by
// the kernel.
class AttachedImage : public ::testing::Test {
    test::LoopDevicesHeld loop_devices;
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
        if (!run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440")) GTEST_SKIP() << "mkfs.fat failed";
        loop = first_output_line("losetup -f --show " + img);
        if (loop.empty()) GTEST_SKIP() << "losetup cannot attach a loop device here";
    }
    void TearDown() override {
        if (!loop.empty()) run_quiet("losetup -d " + loop);
    }
    ScratchDir dir;
    std::string img = dir.file("floppy.img");
    std::string loop;
};

TEST_F(AttachedImage, AnUnusedLoopDeviceDoesNotKeepARunOff) {
    ProcessResult r = run_process({VELK_BINARY, {"-a", img}, {}, "", dir.path()});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("velk: "), std::string::npos) << r.err;
}

TEST_F(AttachedImage, ABlockDeviceClaimedByAnotherProgramIsRefused) {
    const int held = ::open(loop.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (held < 0) GTEST_SKIP() << "cannot claim " << loop;
    const std::vector<uint8_t> before = read_file(img);
    ProcessResult r = run_process({VELK_BINARY, {"-a", loop}, {}, "", dir.path()});
    ::close(held);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_NE(r.err.find("Error : Drive C: is in use by another program. \nvelk: " + loop +
                         " is mounted or claimed by another program or driver"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(img), before);
    // Unclaimed, the same device can be read and written.
    ProcessResult again = run_process({VELK_BINARY, {"-a", loop}, {}, "", dir.path()});
    EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
}

}  // namespace
}  // namespace velk::test
