// The I/O counters: named counts and peaks, their JSON, the file written when
// the owner goes, the host drive counting what reaches it, and the move
// meter's checkpoints and batches.
#include "rehearsal/io_stats.h"

#include <gtest/gtest.h>

#include "dos_standins/host_dos.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// A name reads as 0 until something counts under it, so get needs no registration first. add
// defaults to one, which makes drive_writes 1 + 4 = 5. The second max offers 300 against 700 and
// has to leave the larger value standing.
TEST(IoStats, NamedCountersAddUpAndPeaksKeepTheLargest) {
    IoStats stats;
    EXPECT_EQ(stats.get("drive_writes"), 0u);
    stats.add("drive_writes");
    stats.add("drive_writes", 4);
    stats.add("journal_writes", 2);
    stats.max("journal_peak_bytes", 700);
    stats.max("journal_peak_bytes", 300);
    EXPECT_EQ(stats.get("drive_writes"), 5u);
    EXPECT_EQ(stats.get("journal_writes"), 2u);
    EXPECT_EQ(stats.get("journal_peak_bytes"), 700u);
    EXPECT_EQ(stats.get("never_counted"), 0u);
}

// The eight drive and checkpoint names are printed even at zero, so a reader of the file can rely
// on their keys. Other names, such as another_layer, show up once counted. The whole string is
// compared, which also pins the sorting, the spacing and the final newline.
TEST(IoStats, JsonNamesEveryDriveAndCheckpointCounterInNameOrder) {
    IoStats stats;
    stats.add("drive_reads", 3);
    stats.add("another_layer", 9);
    EXPECT_EQ(stats.json(),
              "{\"another_layer\": 9, \"checkpoint_flushes\": 0, \"checkpoint_writes\": 0, "
              "\"checkpoints\": 0, \"drive_flushes\": 0, \"drive_read_bytes\": 0, "
              "\"drive_reads\": 3, \"drive_write_bytes\": 0, \"drive_writes\": 0}\n");
}

TEST(IoStatsFile, WritesTheCountersWhenItGoesAndOnlyWhenAsked) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("stats.json");
    {
        // An empty path is the way to ask for no file. active() then gives null, the same value
        // count_into accepts for counting nothing.
        IoStatsFile unasked("");
        EXPECT_EQ(unasked.active(), nullptr);
    }
    {
        // Declared after dir, so it writes from its destructor while the directory object is still
        // alive.
        IoStatsFile file(path);
        ASSERT_EQ(file.active(), &file.stats());
        file.stats().add("checkpoints", 2);
        EXPECT_TRUE(read_file(path).empty()) << "written at the end, not before";
    }
    const std::vector<uint8_t> bytes = read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\"checkpoints\": 2"), std::string::npos) << text;
}

TEST(IoStatsHostDos, CountsRequestsBytesAndFlushesThatReachTheDrive) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("disk.img");
    ASSERT_TRUE(run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440"));
    MapEnvironment env;
    env.vars["VELK_DRIVE_C"] = img;
    IoStats stats;
    HostDos dos(env);
    dos.count_into(&stats);
    std::vector<uint8_t> block;
    // Runs with counting already on, yet the two reads expected below are abs_read and
    // read_uncached alone, so fetching the parameter block must not show up as a drive read.
    ASSERT_TRUE(dos.get_dpb(2, block));
    std::vector<uint8_t> buf(4 * 512);
    ASSERT_EQ(dos.abs_read(2, 0, 4, buf.data()), 0);
    ASSERT_EQ(dos.read_uncached(2, 0, 1, buf.data()), 0);
    ASSERT_EQ(dos.abs_write(2, 40, 2, buf.data()), 0);
    // The 1440 KiB image has 2880 sectors, numbered 0 to 2879, so two sectors from 2879 run one
    // past the end. The refused request still adds its full size: 2 + 2 sectors make the 4 * 512
    // bytes written below.
    EXPECT_EQ(dos.abs_write(2, 2879, 2, buf.data()), -1) << "past the end, still a request";
    EXPECT_EQ(dos.abs_read(5, 0, 1, buf.data()), -1) << "an unmapped drive counts nothing";
    dos.disk_reset();
    EXPECT_EQ(stats.get("drive_reads"), 2u);
    EXPECT_EQ(stats.get("drive_read_bytes"), 5u * 512);
    EXPECT_EQ(stats.get("drive_writes"), 2u);
    EXPECT_EQ(stats.get("drive_write_bytes"), 4u * 512);
    EXPECT_EQ(stats.get("drive_flushes"), 1u);
    // A null target detaches the counters; the read after it succeeds and drive_reads stays at 2.
    dos.count_into(nullptr);
    ASSERT_EQ(dos.abs_read(2, 0, 1, buf.data()), 0);
    EXPECT_EQ(stats.get("drive_reads"), 2u);
}

// Only the drive's writes and flushes inside a checkpoint's span are the
// checkpoint's; a checkpoint taken with nothing sent counts as one all the same.
TEST(IoStatsMeter, CountsCheckpointsTheirRequestsAndRegionBatches) {
    IoStats stats;
    IoStatsMeter meter(stats);
    // Counted before a span opens, so these 7 writes and 2 flushes must stay out of the checkpoint
    // totals, as must the 5 writes between the two spans.
    stats.add("drive_writes", 7);
    stats.add("drive_flushes", 2);
    {
        const CheckpointIo io(&meter);
        stats.add("drive_writes", 3);
        stats.add("drive_flushes");
        // Counting a checkpoint is separate from measuring its span: this call falls inside one
        // and the next falls outside, and both add to checkpoints.
        meter.checkpoint_taken();
    }
    meter.checkpoint_taken();
    stats.add("drive_writes", 5);
    {
        const CheckpointIo io(&meter);
        stats.add("drive_flushes");
    }
    // Each call is one batch and its argument is added to the phases: 4 + 1 = 5 phases in 2
    // batches.
    meter.region_planned(4);
    meter.region_planned(1);
    EXPECT_EQ(stats.get("checkpoints"), 2u);
    EXPECT_EQ(stats.get("checkpoint_writes"), 3u);
    EXPECT_EQ(stats.get("checkpoint_flushes"), 2u);
    EXPECT_EQ(stats.get("region_batches"), 2u);
    EXPECT_EQ(stats.get("region_phases"), 5u);
    const CheckpointIo nothing(nullptr);  // no meter: nothing is counted, nothing fails
}

TEST(IoStatsFile, HasAMeterOnlyWhenAFileIsAsked) {
    IoStatsFile none("");
    EXPECT_EQ(none.meter(), nullptr);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    IoStatsFile asked(dir.file("stats.json"));
    ASSERT_NE(asked.meter(), nullptr);
    // The meter feeds the file's own counters, so what it counts is visible through stats() and
    // ends up in the same JSON.
    asked.meter()->checkpoint_taken();
    EXPECT_EQ(asked.stats().get("checkpoints"), 1u);
}

}  // namespace
}  // namespace velk::test
