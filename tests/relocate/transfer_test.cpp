/*
 * Moves one cluster through read_cluster_into and write_cluster_from on a small volume with faults
 * armed, then checks the result, the warnings, the number of requests and what the destination
 * holds. The parameter rows pair a set of faults with the expected outcome. The test body sizes
 * the transfer buffers by hand, arms the faults, takes a copy of both clusters and only then makes
 * the move. The counts come from the request log, which also lists refused requests. A separate
 * test calls write_cluster_from directly to pin down its comparison.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "relocate/relocate.h"
#include "support/small_volume.h"

namespace velk::test {
namespace {

// Cluster 2 is read, cluster 3 written; the volume has 4 clusters.
constexpr uint16_t R = 2;
constexpr uint16_t W = 3;

// A one-cluster move as the batches make it when a merged request fails:
// the content read into the current buffer, then written from it.
int move_one_cluster(RunContext& ctx, uint16_t r, uint16_t w) {
    uint8_t* buf = ctx.xfer.cluster_buf[ctx.xfer.cur_buf].data();
    // The number handed over is dest_tbl[r], not w: with 5 in the table and w = 3, the read
    // warnings name cluster 5.
    if (r != 0) read_cluster_into(ctx, r, ctx.tbl.dest_tbl[r], buf);
    // Only the write decides the result, so an unreadable source still gives 0 when its write
    // succeeds. A zero r or w skips that half of the move.
    return w != 0 ? write_cluster_from(ctx, w, buf) : 0;
}

// Rows are filled by position, so a member added or moved here shifts the values in each row
// below.
struct TransferCase {
    const char* name;
    bool verify;
    uint16_t r, w;
    bool fail_read, flaky_read, fail_write_once, fail_write_always, lost_write;
    int result;
    const char* warnings;
    int reads, verifies, writes;  // operations seen by the drive
    // SAME is the source's content, ERASED a cluster of 0xE5 bytes, which is what a failed read
    // leaves to be written, and OLD the bytes from before the move.
    enum { SAME, ERASED, OLD } dest_content;
};
std::ostream& operator<<(std::ostream& os, const TransferCase& c) { return os << c.name; }

class Transfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(Transfer, FollowsTheAttemptRules) {
    const TransferCase& tc = GetParam();
    SmallVolume v(4);
    v.tag_cluster(R);
    v.tag_cluster(W);
    v.ctx.tbl.dest_tbl[R] = 5;  // the number the content is about to get
    v.ctx.opt.opt_verify = tc.verify;
    v.ctx.xfer.cluster_secs = 1;
    v.ctx.xfer.cluster_bytes = 512;
    // The 0x11 filling differs from 0xE5, so a failed read that left the buffer alone would not
    // pass as ERASED.
    for (auto& b : v.ctx.xfer.cluster_buf) b.assign(512, 0x11);
    v.ctx.xfer.verify_buf.assign(512, 0);
    if (tc.fail_read) v.drive().fail_read.insert(v.cluster_sector(R));
    if (tc.flaky_read) v.dos.flaky_read.insert(v.cluster_sector(R));
    if (tc.fail_write_always) v.drive().fail_write.insert(v.cluster_sector(W));
    if (tc.fail_write_once) v.dos.fail_write_times = 1;
    if (tc.lost_write) v.dos.lost_write.insert(v.cluster_sector(W));
    // Both copies must be taken before the move, since W is overwritten by it. These reads do not
    // appear in the request log and so do not disturb the counts.
    const auto before_w = v.read_cluster(W);
    const auto source = v.read_cluster(R);

    EXPECT_EQ(move_one_cluster(v.ctx, tc.r, tc.w), tc.result);
    EXPECT_EQ(v.fp.console.err_text, tc.warnings);
    EXPECT_EQ(v.fp.console.out_text, "");
    int reads = 0, verifies = 0, writes = 0;
    // The conditional picks the counter to increment; a kind other than 'r' or 'v' counts as a
    // write.
    for (auto& op : v.dos.log) (op.kind == 'r' ? reads : op.kind == 'v' ? verifies : writes)++;
    EXPECT_EQ(reads, tc.reads);
    EXPECT_EQ(verifies, tc.verifies);
    EXPECT_EQ(writes, tc.writes);
    switch (tc.dest_content) {
        case TransferCase::SAME: EXPECT_EQ(v.read_cluster(W), source); break;
        case TransferCase::ERASED: EXPECT_EQ(v.read_cluster(W), std::vector<uint8_t>(512, 0xE5)); break;
        case TransferCase::OLD: EXPECT_EQ(v.read_cluster(W), before_w); break;
    }
    if (tc.fail_write_always && !tc.verify) {
        // The failed write leaves the content in the buffer for the replacement.
        EXPECT_EQ(v.ctx.xfer.cluster_buf[0], source);
    }
}

// One failed attempt gives this pair of lines. With verify on, the pair comes five times, followed
// by the retry-over pair.
const char* kReadWarn =
    "Warning : Can't read  Cluster no. 2\n"
    "Missing data , cluster no. 5\n";

// With verify on, a clean copy costs two verifies, one for the read and one for the write. A write
// that fails once is sent again and lands, giving 1 + 2 verifies and 2 writes, yet the result
// stays -1. A lost write is sent five times before the retry-over warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, Transfer,
    ::testing::Values(
        TransferCase{"nothing_to_do", true, 0, 0, false, false, false, false, false, 0, "", 0,
                     0, 0, TransferCase::OLD},
        TransferCase{"plain_copy", false, R, W, false, false, false, false, false, 0, "", 1, 0,
                     1, TransferCase::SAME},
        TransferCase{"verified_copy", true, R, W, false, false, false, false, false, 0, "", 1,
                     2, 1, TransferCase::SAME},
        TransferCase{"unreadable_then_write_goes_ahead", false, R, W, true, false, false, false,
                     false, 0, kReadWarn, 1, 0, 1, TransferCase::ERASED},
        TransferCase{"unreadable_with_verify_five_reads", true, R, W, true, false, false, false,
                     false, 0,
                     "Warning : Can't read  Cluster no. 2\nMissing data , cluster no. 5\n"
                     "Warning : Can't read  Cluster no. 2\nMissing data , cluster no. 5\n"
                     "Warning : Can't read  Cluster no. 2\nMissing data , cluster no. 5\n"
                     "Warning : Can't read  Cluster no. 2\nMissing data , cluster no. 5\n"
                     "Warning : Can't read  Cluster no. 2\nMissing data , cluster no. 5\n"
                     "Warning : Retry over in reading Cluster no. 2\nBroken data , cluster no. 5\n",
                     5, 4 + 1, 1, TransferCase::ERASED},
        TransferCase{"flaky_read_never_equal", true, R, 0, false, true, false, false, false, 0,
                     "Warning : Retry over in reading Cluster no. 2\nBroken data , cluster no. 5\n", 5,
                     4, 0, TransferCase::OLD},
        TransferCase{"write_fails_without_verify", false, R, W, false, false, false, true,
                     false, -1, "Warning : Can't write Cluster no.3\n", 1, 0, 1, TransferCase::OLD},
        TransferCase{"write_fails_once_then_verifies", true, R, W, false, false, true, false,
                     false, -1, "Warning : Can't write Cluster no.3\n", 1, 1 + 2, 2,
                     TransferCase::SAME},
        TransferCase{"lost_write_never_verifies", true, R, W, false, false, false, false, true,
                     -1, "Warning : Retry over in writing Cluster no. 3\n", 1, 1 + 4, 5,
                     TransferCase::OLD}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerifyCluster, ComparesEveryByteWithTheMediumPastTheCache) {
    SmallVolume v(4);
    v.tag_cluster(2);
    v.ctx.opt.opt_verify = 1;
    v.ctx.xfer.cluster_secs = 1;
    v.ctx.xfer.cluster_bytes = 512;
    v.ctx.xfer.verify_buf.assign(512, 0);
    // The write is lost, so what is read back is the medium's old copy.
    v.dos.lost_write.insert(v.cluster_sector(2));
    std::vector<uint8_t> same = v.read_cluster(2);
    // The buffer equals what the medium already holds, so the comparison succeeds although the
    // write never landed.
    EXPECT_EQ(write_cluster_from(v.ctx, 2, same.data()), 0);
    EXPECT_EQ(v.fp.console.err_text, "");
    std::vector<uint8_t> last_byte_differs = same;
    last_byte_differs[511] ^= 1;  // the last byte counts too
    EXPECT_EQ(write_cluster_from(v.ctx, 2, last_byte_differs.data()), -1);
    EXPECT_EQ(v.fp.console.err_text, "Warning : Retry over in writing Cluster no. 2\n");
    // The read-back bypasses the cache.
    for (auto& op : v.dos.log) EXPECT_TRUE(op.kind == 'v' || op.kind == 'w') << op.kind;
}

}  // namespace
}  // namespace velk::test
