// A block device's identity from a sysfs tree and udev database laid out as
// the kernel and udev lay them out (a disk, its partition, a loop device),
// with hostile attributes (too long, not text, a symbolic link, a FIFO);
// what the journal keeps of it read back; and which identities may be one
// device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_linux/device_identity.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// Builds small sysfs and udev trees in a scratch directory and hands their roots to
// device_identity, so no real device is needed. A device number leads through a link under
// dev/block to the device's directory, where the tests place or replace attributes before asking
// again. The later tests leave the trees aside: they check the encoded form an identity is kept
// in, and how same_device weighs two identities whose fields may be unknown.
void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(text.begin(), text.end())));
}

// /sys/dev/block/MAJ:MIN is a link into /sys/devices, as the kernel makes it.
void node(const std::string& sys, const std::string& numbers, const std::string& device_dir) {
    std::filesystem::create_directories(sys + "/" + device_dir);
    std::filesystem::create_directories(sys + "/dev/block");
    // The target is relative to dev/block, so two steps up reach the root: dev/block/8:1 leads to
    // devices/pci0/host0/block/sda/sda1.
    std::filesystem::create_directory_symlink("../../" + device_dir, sys + "/dev/block/" + numbers);
}

class ADeviceIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        sys = dir.file("sys");
        udev = dir.file("udev");
        // Left empty, so udev knows no device until a test writes an entry.
        std::filesystem::create_directories(udev);
        node(sys, "8:0", "devices/pci0/host0/block/sda");
        // The partition's directory lies inside its disk's, which is how the disk is reached from
        // the partition.
        node(sys, "8:1", "devices/pci0/host0/block/sda/sda1");
        // In sysfs only a partition has this attribute; it tells sda1 from a whole disk.
        put(sys + "/devices/pci0/host0/block/sda/sda1/partition", "1\n");
        std::filesystem::create_directories(sys + "/devices/pci0/host0/block/sda/device");
        // Neither loop device has a backing_file yet, which is how one that is not attached looks.
        node(sys, "7:0", "devices/virtual/block/loop0");
        node(sys, "7:1", "devices/virtual/block/loop1");
    }
    // The serial belongs to the disk's device directory; the partition has none of its own.
    std::string serial_file() const { return sys + "/devices/pci0/host0/block/sda/device/serial"; }
    ScratchDir dir;
    std::string sys, udev;
};

TEST_F(ADeviceIdentity, IsTheDisksSerialForTheDiskAndItsPartitions) {
    // The padding and the newline are not part of the serial and must be trimmed.
    put(serial_file(), "WD-WX12345678  \n");
    EXPECT_EQ(device_identity(makedev(8, 0), sys, udev).serial, "WD-WX12345678");
    EXPECT_EQ(device_identity(makedev(8, 1), sys, udev).serial, "WD-WX12345678") << "a partition: its disk's";
    EXPECT_EQ(device_identity(makedev(8, 0), sys, udev).text(), "serial WD-WX12345678");
    // No link exists for 8:5. An identity with nothing known encodes to an empty string, not to
    // bare separators.
    EXPECT_EQ(device_identity(makedev(8, 5), sys, udev).encode(), "") << "a device sysfs does not know";
}

TEST_F(ADeviceIdentity, IsUdevsSerialWhereTheKernelGivesNone) {
    // udev names a block device's entry b, then major:minor, and its E: lines hold properties.
    // ID_SERIAL wins although the short one stands before it.
    put(udev + "/b8:0", "S:disk/by-id/usb-Stick\nE:ID_SERIAL_SHORT=123\nE:ID_SERIAL=Stick_123-0:0\n");
    EXPECT_EQ(device_identity(makedev(8, 0), sys, udev).serial, "Stick_123-0:0");
    put(udev + "/b8:0", "E:ID_SERIAL_SHORT=123\n");
    EXPECT_EQ(device_identity(makedev(8, 0), sys, udev).serial, "123");
    // The udev entry is still there, so this shows the order of preference and not just a
    // fallback.
    put(serial_file(), "KERNEL1\n");
    EXPECT_EQ(device_identity(makedev(8, 0), sys, udev).serial, "KERNEL1") << "the kernel's first";
}

TEST_F(ADeviceIdentity, IsALoopDevicesBackingFileWithItsInode) {
    const std::string image = dir.file("disk.img");
    put(image, "x");
    put(sys + "/devices/virtual/block/loop0/loop/backing_file", image + "\n");
    const DeviceIdentity id = device_identity(makedev(7, 0), sys, udev);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(id.backing_file, image);
    EXPECT_EQ(id.backing_inode, st.st_ino);
    // The inode counts only together with the device number of the file system holding the image,
    // since inodes repeat between file systems.
    EXPECT_EQ(id.backing_device, st.st_dev);
    DeviceIdentity back;
    ASSERT_TRUE(DeviceIdentity::decode(id.encode(), back));
    // Comparing the encoded strings covers every kept field at once.
    EXPECT_EQ(back.encode(), id.encode());
    EXPECT_NE(id.text().find("backed by " + image), std::string::npos) << id.text();
    EXPECT_TRUE(device_identity(makedev(7, 1), sys, udev).backing_file.empty()) << "a loop device not attached";
}

struct Hostile {
    const char* name;
    std::string bytes;
};

TEST_F(ADeviceIdentity, TakesNoAttributeThatIsNotShortText) {
    // A bad value is dropped whole, never cut short or cleaned up. The control byte 0x1f is also
    // what separates the fields of the encoded form. The literal is split after it because a hex
    // escape would otherwise swallow the C and D as further digits.
    for (const Hostile& h : {Hostile{"too_long", std::string(kMostAttributeBytes + 1, 'A')},
                             Hostile{"control_bytes", "AB\x1f" "CD\n"}, Hostile{"not_ascii", "S\xc3\xa9rie\n"},
                             Hostile{"blank", "   \n"}}) {
        put(serial_file(), h.bytes);
        EXPECT_EQ(device_identity(makedev(8, 0), sys, udev).serial, "") << h.name;
    }
    // The length is passed because the text holds a NUL: of the five bytes, the two before it are
    // kept.
    EXPECT_EQ(attribute_text(reinterpret_cast<const uint8_t*>("AB\0CD"), 5), "AB") << "up to a NUL";
    // A symbolic link or a FIFO where the attribute is is not read.
    std::filesystem::remove(serial_file());
    // The linked text would make a good serial, so only the link itself can be the reason for the
    // empty result.
    put(dir.file("elsewhere"), "LINKED\n");
    std::filesystem::create_symlink(dir.file("elsewhere"), serial_file());
    EXPECT_EQ(device_identity(makedev(8, 0), sys, udev).serial, "");
    std::filesystem::remove(serial_file());
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo(serial_file().c_str(), 0600), 0);
    EXPECT_EQ(device_identity(makedev(8, 0), sys, udev).serial, "") << "and does not hang";
}

TEST(DeviceIdentityKept, ReadsBackOnlyWhatItWrote) {
    DeviceIdentity id{"SER", "/a.img", 2049, 77};
    DeviceIdentity back;
    ASSERT_TRUE(DeviceIdentity::decode(id.encode(), back));
    EXPECT_EQ(back.serial, "SER");
    EXPECT_EQ(back.backing_inode, 77u);
    // In turn: one field instead of four, an empty last number, a number that is not digits, a
    // fifth field, and a number too large for 64 bits.
    for (const std::string& bad : {std::string("SER"), std::string("S\x1f/a\x1f" "1\x1f"), std::string("S\x1f/a\x1fx\x1f" "1"),
                                   std::string("S\x1f/a\x1f" "1\x1f" "2\x1f" "3"),
                                   std::string("S\x1f/a\x1f" "99999999999999999999999\x1f" "1")})
        EXPECT_FALSE(DeviceIdentity::decode(bad, back)) << bad;
}

TEST(SameDevice, IsTheSameSerialAndTheSameBackingFile) {
    // no_serial has every field unknown, while a_unseen knows its file's name but not its device
    // and inode.
    const DeviceIdentity disk{"SER", "", 0, 0}, other_disk{"OTHER", "", 0, 0}, no_serial{"", "", 0, 0};
    const DeviceIdentity loop_a{"", "/a.img", 2049, 10}, loop_b{"", "/b.img", 2049, 11};
    const DeviceIdentity a_renamed{"", "/moved.img", 2049, 10}, a_unseen{"", "/a.img", 0, 0};
    EXPECT_TRUE(same_device(disk, disk));
    EXPECT_FALSE(same_device(disk, other_disk));
    EXPECT_TRUE(same_device(disk, no_serial)) << "what is not known proves nothing either way";
    // Both the names and the inodes, 10 and 11, differ.
    EXPECT_FALSE(same_device(loop_a, loop_b)) << "another image on the same loop device";
    // Device 2049 and inode 10 agree, which outweighs the differing names.
    EXPECT_TRUE(same_device(loop_a, a_renamed)) << "the same file under another name";
    // With device and inode unknown on one side, the equal names decide.
    EXPECT_TRUE(same_device(loop_a, a_unseen));
    EXPECT_FALSE(same_device(loop_a, disk));
    // Unlike a missing serial, a missing backing file counts against a match: a device with one is
    // never taken for a device without.
    EXPECT_FALSE(same_device(no_serial, loop_a));
}

}  // namespace
}  // namespace velk::test
