// The mount and loop-device inspection over a mounts file and a sysfs tree
// of the test's own: an image behind a loop device that is mounted or held,
// found by device and inode whatever name the loop device has for it; a
// device or one of its partitions mounted; and nothing where nothing holds.
#include "host_linux/mount_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/scratch_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// A scratch directory with an image, a mounts file and a sysfs root.
struct Host {
    // Declared first because the initialisers of image and sources call dir.file, and members are
    // built in declaration order. Moving it below them would use a directory that does not exist
    // yet.
    test::ScratchDir dir;
    std::string image = dir.file("disk.img");
    MountSources sources{dir.file("mounts"), dir.file("sys")};

    // Every case starts from an image of 4096 zero bytes, an empty mounts file and an empty block
    // directory, so an expected holder can come only from what its setup adds.
    Host() {
        test::write_file(image, std::vector<uint8_t>(4096, 0));
        mounts("");
        fs::create_directories(dir.file("sys/block"));
    }
    void mounts(const std::string& lines) const { dir.write("mounts", lines); }
    // Makes the parent directories first, so a case can name a deep path in one call:
    // "block/loop5/loop5p1/partition" creates block/loop5/loop5p1 under the sysfs root before the
    // file is written.
    void put(const std::string& sys_path, const std::string& content) const {
        fs::create_directories(fs::path(dir.file("sys/" + sys_path)).parent_path());
        dir.write("sys/" + sys_path, content);
    }
    // A loop device whose backing file is `backing`.
    void loop(const std::string& name, const std::string& backing, const std::string& number) const {
        put("block/" + name + "/loop/backing_file", backing + "\n");
        put("block/" + name + "/dev", number + "\n");
        // The holders directory is left empty, which is how an attached loop device that nothing
        // uses looks. A case makes the device held by putting an entry under it.
        fs::create_directories(dir.file("sys/block/" + name + "/holders"));
    }
};

// One situation and the answer expected for it. The setup is a function rather than data because
// the scratch paths exist only once the Host has been built, which is also why the expected text
// needs a placeholder for the image.
struct HolderRow {
    const char* name;
    std::function<void(Host&)> setup;
    std::string holder;  // "IMG" stands for the image's path
};

class MountHolder : public ::testing::TestWithParam<HolderRow> {};

TEST_P(MountHolder, NamesWhatHoldsTheImage) {
    Host h;
    GetParam().setup(h);
    std::string want = GetParam().holder;
    // Only the first "IMG" is replaced, so a row may use it once. An empty expectation has none
    // and is compared as it stands.
    if (const size_t at = want.find("IMG"); at != std::string::npos) want.replace(at, 3, h.image);
    EXPECT_EQ(mount_holder(h.image, h.sources), want);
}

INSTANTIATE_TEST_SUITE_P(
    Images, MountHolder,
    ::testing::Values(
        HolderRow{"nothing_mounted", [](Host& h) { h.mounts("proc /proc proc rw 0 0\n"); }, ""},
        HolderRow{"loop_device_mounted",
                  [](Host& h) {
                      // The backing file ties loop3 to the image and the mounts line ties loop3 to
                      // /mnt/x; the answer needs both. The next row leaves out the mounts line and
                      // expects no holder.
                      h.loop("loop3", h.image, "7:3");
                      h.mounts("proc /proc proc rw 0 0\n/dev/loop3 /mnt/x ext2 rw 0 0\n");
                  },
                  "/dev/loop3 (backed by IMG) is mounted on /mnt/x"},
        HolderRow{"loop_attached_but_unused", [](Host& h) { h.loop("loop3", h.image, "7:3"); }, ""},
        HolderRow{"loop_partition_mounted",
                  [](Host& h) {
                      h.loop("loop5", h.image, "7:5");
                      // A partition is a directory inside its disk's directory, marked by a
                      // partition file. The mounts line names loop5p1 and never loop5, so looking
                      // only for the loop device itself would miss it.
                      h.put("block/loop5/loop5p1/partition", "1\n");
                      h.put("block/loop5/loop5p1/dev", "259:0\n");
                      h.mounts("/dev/loop5p1 /media/card vfat rw 0 0\n");
                  },
                  "/dev/loop5p1 (backed by IMG) is mounted on /media/card"},
        HolderRow{"loop_held_by_device_mapper",
                  [](Host& h) {
                      h.loop("loop2", h.image, "7:2");
                      // The entry's name is what the answer reports, and its content is empty.
                      // Nothing is mounted here, so a holder alone must be enough for an answer.
                      h.put("block/loop2/holders/dm-0", "");
                  },
                  "/dev/loop2 (backed by IMG) is held by dm-0"},
        HolderRow{"backing_file_named_by_a_hard_link",
                  [](Host& h) {
                      const std::string other = h.dir.file("other-name.img");
                      // A hard link gives the same inode a second path, so comparing path strings
                      // would find nothing, while the answer still shows the path that was asked
                      // about. A failed ASSERT leaves only this lambda; the test body carries on
                      // to its own check.
                      ASSERT_EQ(::link(h.image.c_str(), other.c_str()), 0);
                      h.loop("loop1", other, "7:1");
                      h.mounts("/dev/loop1 /mnt/y ext2 rw 0 0\n");
                  },
                  "/dev/loop1 (backed by IMG) is mounted on /mnt/y"},
        HolderRow{"a_copy_backs_the_loop_device",
                  [](Host& h) {
                      const std::string copy = h.dir.file("copy.img");
                      // The counterpart of the hard link: the copy has the same bytes but an inode
                      // of its own, so its mounted loop device must not count as holding the
                      // image.
                      fs::copy_file(h.image, copy);
                      h.loop("loop1", copy, "7:1");
                      h.mounts("/dev/loop1 /mnt/y ext2 rw 0 0\n");
                  },
                  ""},
        HolderRow{"another_loop_device_mounted",
                  [](Host& h) {
                      // The image's own loop1 is attached but not mounted, and the mounted loop4
                      // has another backing file. Joining the two facts across devices would give
                      // a false holder.
                      h.loop("loop1", h.image, "7:1");
                      h.loop("loop4", h.dir.file("copy.img"), "7:4");
                      h.mounts("/dev/loop4 /mnt/z ext2 rw 0 0\n");
                  },
                  ""},
        HolderRow{"image_mounted_directly",
                  [](Host& h) { h.mounts(h.image + " /mnt/fuse fuseblk rw 0 0\n"); },
                  "IMG is mounted on /mnt/fuse"},
        HolderRow{"mount_point_with_escaped_blanks",
                  [](Host& h) {
                      h.loop("loop3", h.image, "7:3");
                      // The doubled backslash puts the four characters \040 in the file, the octal
                      // escape that mounts files use for a blank, since blanks separate their
                      // fields. The answer must show a real blank.
                      h.mounts("/dev/loop3 /mnt/my\\040card ext2 rw 0 0\n");
                  },
                  "/dev/loop3 (backed by IMG) is mounted on /mnt/my card"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MountHolderPaths, AMissingPathHasNoHolder) {
    Host h;
    EXPECT_EQ(mount_holder(h.dir.file("missing.img"), h.sources), "");
}

TEST(MountHolderPaths, NoMountsFileMeansNothingFound) {
    Host h;
    // The loop device is attached to the image, so the lookup has something to search for when it
    // meets the missing mounts file.
    h.loop("loop3", h.image, "7:3");
    h.sources.mounts_file = h.dir.file("no-such-file");
    EXPECT_EQ(mount_holder(h.image, h.sources), "");
}

// A block device node of this host, looked up through the test's sysfs.
class BlockDeviceHolder : public ::testing::Test {
protected:
    // Takes the first candidate that is a block device on the running host, because the test needs
    // a path whose stat gives a real device number. The sysfs entries are then built around that
    // name and number.
    void SetUp() override {
        for (const char* candidate : {"/dev/loop0", "/dev/loop1", "/dev/null"}) {
            struct stat st {};
            if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
                device = candidate;
                number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
                name = fs::path(device).filename().string();
                break;
            }
        }
        // GTEST_SKIP returns from SetUp, and the test body is then not run, so device is never
        // empty in the tests below.
        if (device.empty()) GTEST_SKIP() << "no block device node on this host";
        h.put("block/" + name + "/dev", number + "\n");
        fs::create_directories(h.dir.file("sys/dev/block"));
        // The link's target is relative to the directory holding the link: from sys/dev/block,
        // "../../block/loop0" leads to sys/block/loop0. It lets a lookup by number, such as 7:0,
        // arrive at the device's name.
        fs::create_directory_symlink("../../block/" + name, h.dir.file("sys/dev/block/" + number));
    }
    Host h;
    std::string device, number, name;
};

TEST_F(BlockDeviceHolder, TheDeviceMounted) {
    h.mounts(device + " /mnt/d ext2 rw 0 0\n");
    EXPECT_EQ(mount_holder(device, h.sources), device + " is mounted on /mnt/d");
}

TEST_F(BlockDeviceHolder, OneOfItsPartitionsMounted) {
    h.put("block/" + name + "/" + name + "p2/partition", "2\n");
    h.put("block/" + name + "/" + name + "p2/dev", "259:7\n");
    h.mounts("/dev/" + name + "p2 /mnt/p ext2 rw 0 0\n");
    EXPECT_EQ(mount_holder(device, h.sources), "/dev/" + name + "p2 (a partition of " + device + ") is mounted on /mnt/p");
}

TEST_F(BlockDeviceHolder, NothingMounted) {
    h.mounts("/dev/other /mnt/o ext2 rw 0 0\n");
    EXPECT_EQ(mount_holder(device, h.sources), "");
}

}  // namespace
}  // namespace velk
