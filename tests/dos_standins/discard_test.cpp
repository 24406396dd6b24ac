// Clearing sectors (--zero-free) below the disk services: holes punched where
// the device can, zero writes where it cannot, the same bounds as a write and
// the write faults of a rehearsal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "dos_standins/host_dos.h"
#include "host_linux/sector_volume.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// Memory that either punches (zeroing the range, as a hole reads) or refuses
// to, and counts what it was asked.
class RecordingDevice : public MemoryBlockDevice {
public:
    RecordingDevice(std::vector<uint8_t> bytes, bool punches)
        : MemoryBlockDevice(std::move(bytes)), punches_(punches) {}
    // Counts the length before passing the write on, so the total is what was asked for, however
    // many writes a clear is split into.
    bool write(uint64_t offset, const void* buf, size_t len) override {
        written += len;
        return MemoryBlockDevice::write(offset, buf, len);
    }
    // The call is recorded before the refusal, so a test sees that punching was tried even on a
    // device that cannot do it. The range is not checked here: it must lie within the memory, so
    // the volume above has to turn a bad one away first.
    bool punch_hole(uint64_t offset, uint64_t len) override {
        punch_calls.emplace_back(offset, len);
        if (!punches_) return false;
        std::fill(bytes().begin() + static_cast<long>(offset),
                  bytes().begin() + static_cast<long>(offset + len), 0);
        return true;
    }
    std::vector<std::pair<uint64_t, uint64_t>> punch_calls;
    size_t written = 0;

private:
    bool punches_;
};

// 200 sectors of 512 bytes from byte 1024 of a device filled with 0x11.
constexpr uint64_t kBase = 1024;
// The device in BoundedDiscard has 105472 bytes: 1024 before the volume, 102400 for these sectors
// and 2048 after. The margins keep 0x11, so a clear that strays over either edge shows as a
// changed byte.
constexpr uint32_t kSectors = 200;

struct DiscardRow {
    const char* name;
    bool punches;
    uint32_t first, count;
    int result;
};
class BoundedDiscard : public ::testing::TestWithParam<DiscardRow> {};

TEST_P(BoundedDiscard, ClearsExactlyTheSectorsAskedForOrNothing) {
    const DiscardRow& row = GetParam();
    auto dev = std::make_unique<RecordingDevice>(std::vector<uint8_t>(kBase + kSectors * 512 + 2048, 0x11),
                                                 row.punches);
    // The volume takes over the device; this pointer still reaches its memory and counters, but
    // only while vol exists.
    RecordingDevice* d = dev.get();
    BoundedVolume vol(std::move(dev), kBase, 512, kSectors);
    EXPECT_EQ(vol.discard(row.first, row.count), row.result);

    const auto& bytes = d->bytes();
    // Widened to 64 bits before multiplying, as the byte offset of sector 0xFFFFFFF0 does not fit
    // in 32. For first 10 and count 7, lo is 1024 + 5120 = 6144 and hi is 9728.
    const uint64_t lo = kBase + static_cast<uint64_t>(row.first) * 512;
    const uint64_t hi = lo + static_cast<uint64_t>(row.count) * 512;
    for (uint64_t k = 0; k < bytes.size(); ++k) {
        const bool cleared = row.result == 0 && k >= lo && k < hi;
        ASSERT_EQ(bytes[k], cleared ? 0 : 0x11) << "byte " << k;
    }
    if (row.result != 0) {
        EXPECT_TRUE(d->punch_calls.empty());
        EXPECT_EQ(d->written, 0u);
        return;
    }
    // The whole range goes down as one punch with the volume's base added, also in the rows where
    // the device refuses it.
    ASSERT_EQ(d->punch_calls.size(), 1u);
    EXPECT_EQ(d->punch_calls[0], std::make_pair(lo, hi - lo));
    // A device that punched is not also written; one that refused is.
    EXPECT_EQ(d->written, row.punches ? 0u : hi - lo);
}

// The volume holds sectors 0 to 199. From 190, a count of 10 ends exactly at 200 and passes, while
// 11 gives 201 and is refused. In the last row 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would
// look like an end inside the volume.
INSTANTIATE_TEST_SUITE_P(
    Edges, BoundedDiscard,
    ::testing::Values(DiscardRow{"punched_in_the_middle", true, 10, 7, 0},
                      DiscardRow{"zero_written_when_punching_is_refused", false, 10, 7, 0},
                      DiscardRow{"more_than_one_write_chunk", false, 3, 150, 0},
                      DiscardRow{"up_to_the_last_sector", false, 190, 10, 0},
                      DiscardRow{"one_past_the_end", true, 190, 11, -1},
                      DiscardRow{"wraps_32_bits", false, 0xFFFFFFF0u, 0x20, -1}),
    [](const ::testing::TestParamInfo<DiscardRow>& i) { return std::string(i.param.name); });

// The result and the effect are separate fields because a lost write reports success while the
// sectors keep their old bytes.
struct FaultRow {
    const char* name;
    const char* fail_write;
    const char* lost_write;
    int result;
    bool cleared;
};
class FaultyDiscard : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultyDiscard, WriteFaultsApplyToAClear) {
    const FaultRow& row = GetParam();
    auto dev = std::make_unique<MemoryBlockDevice>(std::vector<uint8_t>(kSectors * 512, 0x11));
    MemoryBlockDevice* d = dev.get();
    FaultPlan plan;
    ASSERT_TRUE(plan.fail_write.parse(row.fail_write));
    ASSERT_TRUE(plan.lost_write.parse(row.lost_write));
    FaultyVolume vol(std::make_unique<BoundedVolume>(std::move(dev), 0, 512, kSectors), std::move(plan));
    EXPECT_EQ(vol.discard(20, 10), row.result);
    for (size_t k = 0; k < d->bytes().size(); ++k) {
        const bool in = k >= 20 * 512 && k < 30 * 512;
        ASSERT_EQ(d->bytes()[k], in && row.cleared ? 0 : 0x11) << k;
    }
}

// The clear covers sectors 20 to 29, and one listed sector among them decides for the whole range:
// 29 fails all ten, and 5-20 overlaps only sector 20 yet drops the entire clear.
INSTANTIATE_TEST_SUITE_P(
    Plans, FaultyDiscard,
    ::testing::Values(FaultRow{"no_fault", "", "", 0, true},
                      FaultRow{"failing_sector_inside", "29", "", -1, false},
                      FaultRow{"failing_sector_just_outside", "30", "", 0, true},
                      FaultRow{"lost_sector_inside", "", "5-20", 0, false}),
    [](const ::testing::TestParamInfo<FaultRow>& i) { return std::string(i.param.name); });

// A discard spans more sectors than one transfer can: a 16-bit count would
// miss the fault near its end.
TEST(SectorSetSpan, SeesRangesBeyondSixteenBitsOfCount) {
    // 70000 cut to 16 bits is 4464, far short of sector 69000. The other spans fix the edges:
    // 69000 sectors from 0 end at 68999, and a count of zero touches nothing.
    SectorSet s;
    ASSERT_TRUE(s.parse("69000"));
    EXPECT_TRUE(s.touches_span(0, 70000));
    EXPECT_FALSE(s.touches_span(0, 69000));
    EXPECT_FALSE(s.touches_span(69001, 0xFFFFFFFFu - 69001));
    EXPECT_FALSE(s.touches_span(5, 0));
}

// Through the host's own drive: an image file, its volume at an offset.
TEST(HostDosDiscard, ClearsInsideTheVolumeOnlyAndNotWhenReadOnly) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("disk.img");
    // 66048 bytes are the 129 sectors of 512 that mkfs.fat is given as its offset below. The 1440
    // KiB volume has 2880 sectors, and the 4096 bytes behind it catch a clear that runs on.
    const uint64_t base = 65536 + 512;
    ASSERT_TRUE(write_file(img, std::vector<uint8_t>(base + 1474560 + 4096, 0xEE)));
    ASSERT_TRUE(run_quiet("mkfs.fat -F 12 --invariant --offset=129 " + img + " 1440"));
    const std::vector<uint8_t> original = read_file(img);

    MapEnvironment env;
    env.vars["VELK_DRIVE_C"] = img + "@@" + std::to_string(base);
    {
        HostDos dos(env);
        dos.set_read_only(true);
        EXPECT_EQ(dos.discard_sectors(2, 100, 10, 512), -1);
    }
    ASSERT_TRUE(read_file(img) == original);
    {
        HostDos dos(env);
        std::vector<uint8_t> dpb;
        ASSERT_TRUE(dos.get_dpb(2, dpb));
        EXPECT_EQ(dos.discard_sectors(2, 2870, 11, 512), -1);  // past the last sector
        EXPECT_EQ(dos.discard_sectors(2, 100, 10, 1024), -1);  // not the volume's sector size
        EXPECT_EQ(dos.discard_sectors(2, 2870, 10, 512), 0);   // the last ten sectors
        EXPECT_EQ(dos.discard_sectors(2, 100, 10, 512), 0);
        dos.disk_reset();
    }
    std::vector<uint8_t> want = original;
    std::fill(want.begin() + static_cast<long>(base + 100 * 512),
              want.begin() + static_cast<long>(base + 110 * 512), 0);
    std::fill(want.begin() + static_cast<long>(base + 2870 * 512),
              want.begin() + static_cast<long>(base + 2880 * 512), 0);
    EXPECT_TRUE(read_file(img) == want);
}

TEST(HostDosDiscard, FailWriteSettingRefusesTheClear) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("disk.img");
    ASSERT_TRUE(run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440"));
    std::vector<uint8_t> original = read_file(img);
    // The range is filled first because a clear of sectors that are already zero could not be told
    // from no clear.
    std::fill(original.begin() + 100 * 512, original.begin() + 200 * 512, 0x77);
    ASSERT_TRUE(write_file(img, original));
    MapEnvironment env;
    env.vars["VELK_DRIVE_C"] = img;
    env.vars["VELK_FAIL_WRITE"] = "150";
    {
        HostDos dos(env);
        // Sectors 100 to 199 include the failing 150, whereas 50 sectors from 100 stop at 149.
        EXPECT_EQ(dos.discard_sectors(2, 100, 100, 512), -1);
        EXPECT_EQ(dos.discard_sectors(2, 100, 50, 512), 0);
    }
    std::vector<uint8_t> want = original;
    std::fill(want.begin() + 100 * 512, want.begin() + 150 * 512, 0);
    EXPECT_TRUE(read_file(img) == want);
}

// The image file's own blocks are given back where the file system can.
TEST(FileBlockDevicePunch, HolesReadAsZerosAndKeepTheSize) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("f.img");
    const std::vector<uint8_t> original(1 << 18, 0x5A);
    ASSERT_TRUE(write_file(path, original));
    FileBlockDevice::OpenResult result;
    Status opened;
    auto dev = FileBlockDevice::open(path, false, result, opened);
    ASSERT_TRUE(dev) << opened.text();
    EXPECT_FALSE(dev->punch_hole((1 << 18) - 4096, 8192));  // past the end
    // Byte 4196 is on no block boundary, so parts of blocks must be zeroed at the ends while whole
    // ones between are freed. A refused punch must leave the file as it was before the test is
    // skipped.
    if (!dev->punch_hole(4096 + 100, 65536)) {
        dev.reset();
        EXPECT_TRUE(read_file(path) == original);
        GTEST_SKIP() << "the file system under " << dir.path() << " cannot punch holes";
    }
    ASSERT_TRUE(dev->flush());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 18);
    // st_blocks counts units of 512 bytes, so this compares the space in use with the size. Zeros
    // merely written would keep the blocks allocated and fail here.
    EXPECT_LT(st.st_blocks * 512, 1 << 18);
    dev.reset();
    std::vector<uint8_t> want = original;
    std::fill(want.begin() + 4096 + 100, want.begin() + 4096 + 100 + 65536, 0);
    EXPECT_TRUE(read_file(path) == want);
}

}  // namespace
}  // namespace velk::test
