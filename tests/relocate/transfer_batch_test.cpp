// Batched moves against one-cluster moves: the same drive, tables, entries
// and console output, fewer requests, and no place written before its
// content was read.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <ostream>
#include <string>
#include <utility>

#include "relocate/relocate.h"
#include "support/small_volume.h"

namespace velk::test {
namespace {

// The two lists run in parallel: the content of chain[k] belongs in dest[k].
struct FileLayout {
    std::vector<uint16_t> chain, dest;
};

// The fault lists hold cluster numbers, which run() turns into sectors. The members with defaults
// come last, so a case can stop after batch_clusters, the most contents one batch may carry.
struct BatchCase {
    const char* name;
    uint16_t clusters;
    std::vector<FileLayout> files;
    int batch_clusters;
    std::vector<uint16_t> fail_write = {}, fail_read = {}, lost_write = {};
    bool verify = false;
    std::string keys = {};
};
std::ostream& operator<<(std::ostream& os, const BatchCase& c) { return os << c.name; }

// shift(12, 15, 10) sends 12 to 15 down to 2 to 5. `from - by` must be at least 2, the first data
// cluster, and `to` below 65535, or the 16-bit counter would wrap and the loop never end.
FileLayout shift(uint16_t from, uint16_t to, uint16_t by) {
    FileLayout f;
    for (uint16_t c = from; c <= to; ++c) {
        f.chain.push_back(c);
        f.dest.push_back(static_cast<uint16_t>(c - by));
    }
    return f;
}

// One chain whose clusters all move one place on: a cycle of n.
FileLayout cycle(uint16_t first, uint16_t n) {
    // The remainder sends the last cluster back to the first: cycle(30, 3) maps 30, 31, 32 to 31,
    // 32, 30.
    FileLayout f;
    for (uint16_t k = 0; k < n; ++k) {
        f.chain.push_back(static_cast<uint16_t>(first + k));
        f.dest.push_back(static_cast<uint16_t>(first + (k + 1) % n));
    }
    return f;
}

// Copies of the state after a run, kept because the volume itself ends with run(). `counts` runs
// parallel to `log` and gives the number of sectors of each request.
struct Outcome {
    std::vector<uint8_t> drive;
    std::vector<ClusterNo> fat, back;
    std::vector<DirEntry> entries;
    std::string out, err;
    std::vector<FaultyDos::Op> log;
    std::vector<uint16_t> counts;
    uint32_t secs = 1;
};

// run() turns the first two into a switch each; region_batches is what relocate_all does with both
// switches off.
enum class Kind { one_cluster, path_batches, region_batches };

// Each call builds a fresh volume from the case, so two kinds start from the same drive, faults
// and waiting keys, and a difference in the outcome can only come from the way of moving.
Outcome run(const BatchCase& bc, Kind kind) {
    SmallVolume v(bc.clusters);
    int n = 0;
    for (const FileLayout& f : bc.files)
        v.add_file({std::string("F") + static_cast<char>('A' + n++) + "      DAT", f.chain, f.dest});
    v.finish(false);
    v.ctx.xfer.one_cluster_moves = kind == Kind::one_cluster;
    v.ctx.tuning.path_batches = kind == Kind::path_batches;
    v.ctx.tuning.batch_clusters = bc.batch_clusters;
    for (uint16_t c : bc.fail_write) v.drive().fail_write.insert(v.cluster_sector(c));
    for (uint16_t c : bc.fail_read) v.drive().fail_read.insert(v.cluster_sector(c));
    for (uint16_t c : bc.lost_write) v.dos.lost_write.insert(v.cluster_sector(c));
    v.ctx.opt.opt_verify = bc.verify ? 1 : 0;
    v.fp.keyboard.type(bc.keys);
    relocate_all(v.ctx);
    Outcome o;
    o.drive = v.drive().bytes;
    o.fat = v.ctx.tbl.fat_img;
    o.back = v.ctx.tbl.back_tbl;
    for (uint16_t i = 0; i < v.ctx.tbl.dir_count; ++i) o.entries.push_back(v.entry(i));
    o.out = v.fp.console.out_text;
    o.err = v.fp.console.err_text;
    o.log = v.dos.log;
    o.counts = v.dos.counts;
    return o;
}

class TransferBatches : public ::testing::TestWithParam<BatchCase> {};

// The console's error text is left to the callers, as region batches may order it differently.
void expect_same_volume(const Outcome& batched, const Outcome& one) {
    EXPECT_TRUE(batched.drive == one.drive);
    // The images are compared as a plain condition above, so a failure does not print them whole;
    // this loop then names the first differing byte and its sector.
    for (size_t k = 0; k < one.drive.size(); ++k)
        if (batched.drive[k] != one.drive[k]) {
            ADD_FAILURE() << "first difference at byte " << k << " (sector " << k / 512 << "): "
                          << int{batched.drive[k]} << " against " << int{one.drive[k]};
            break;
        }
    EXPECT_EQ(batched.fat, one.fat);
    EXPECT_EQ(batched.back, one.back);
    EXPECT_EQ(batched.entries, one.entries);
    EXPECT_EQ(batched.out, one.out);
}

// The console lines apart from the percentage lines, and those alone.
std::pair<std::vector<std::string>, std::string> warnings_and_progress(const std::string& err) {
    std::vector<std::string> warnings;
    std::string progress, line;
    for (char c : err) {
        line += c;
        if (c != '\n' && c != '\r') continue;
        if (line.find("% done") != std::string::npos)
            progress += line;
        else
            warnings.push_back(line);
        line.clear();
    }
    std::sort(warnings.begin(), warnings.end());
    return {warnings, progress};
}

// Path batches have to reproduce the error text to the letter, faults and questions included.
TEST_P(TransferBatches, EndAsOneClusterMovesEnd) {
    const Outcome one = run(GetParam(), Kind::one_cluster);
    const Outcome batched = run(GetParam(), Kind::path_batches);
    expect_same_volume(batched, one);
    EXPECT_EQ(batched.err, one.err);
}

TEST_P(TransferBatches, RegionBatchesEndAsOneClusterMovesEnd) {
    const Outcome one = run(GetParam(), Kind::one_cluster);
    const Outcome region = run(GetParam(), Kind::region_batches);
    expect_same_volume(region, one);
    // A fault's warnings come when a phase meets it, and the replacement's
    // line when the batch ends: the same lines, in another order.
    if (GetParam().fail_write.empty() && GetParam().fail_read.empty() && GetParam().lost_write.empty())
        EXPECT_EQ(region.err, one.err);
    else
        EXPECT_EQ(warnings_and_progress(region.err), warnings_and_progress(one.err));
}

// A place overwritten before it was read loses its content. emplace keeps the earliest request for
// each sector, and a request of five sectors starting at s marks s to s + 4. Sectors that were
// only written, such as free destinations, have no read to compare.
TEST_P(TransferBatches, ReadEachPlaceBeforeWritingIt) {
    for (Kind kind : {Kind::path_batches, Kind::region_batches}) {
        const Outcome o = run(GetParam(), kind);
        std::map<uint32_t, size_t> first_read, first_write;
        for (size_t k = 0; k < o.log.size(); ++k) {
            if (o.log[k].kind != 'r' && o.log[k].kind != 'w') continue;
            auto& first = o.log[k].kind == 'r' ? first_read : first_write;
            for (uint32_t s = o.log[k].sector; s < o.log[k].sector + o.counts[k]; ++s) first.emplace(s, k);
        }
        for (auto [sector, at] : first_read) {
            auto w = first_write.find(sector);
            if (w != first_write.end()) {
                EXPECT_LT(at, w->second) << "sector " << sector;
            }
        }
    }
}

// The limits are chosen against the path lengths: 40 clusters at 8 a batch need at least five
// batches, a cycle of 20 at 6 closes in a later batch than it began, and three paths of 4, 4 and 3
// clusters fit together into one of 64. The key cases check that batching does not carry the move
// past the path after which the question is answered.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferBatches,
    ::testing::Values(
        BatchCase{"path_longer_than_a_batch", 48, {shift(3, 42, 1)}, 8},
        BatchCase{"cycle_closing_inside_a_batch", 8, {{{2, 5}, {3, 6}}, {{3}, {4}}, {{4, 6}, {2, 5}}}, 64},
        BatchCase{"cycle_closing_across_batches", 24, {cycle(2, 20)}, 6},
        BatchCase{"neighbours_split_at_a_batch_end", 20, {shift(4, 16, 2)}, 5},
        BatchCase{"many_paths_in_one_batch", 40, {shift(12, 15, 10), shift(22, 25, 16), cycle(30, 3)}, 64},
        BatchCase{"write_fault_inside_a_batch", 48, {shift(3, 42, 1)}, 8, {20}},
        BatchCase{"write_fault_in_a_cycle", 24, {cycle(2, 20)}, 6, {9}},
        BatchCase{"read_fault_inside_a_batch", 48, {shift(3, 42, 1)}, 8, {}, {17}},
        BatchCase{"read_and_write_faults_in_other_batches", 48, {shift(3, 42, 1)}, 8, {30}, {9}},
        BatchCase{"lost_write_under_verify", 48, {shift(3, 42, 1)}, 8, {}, {}, {25}, true},
        BatchCase{"verified_path", 48, {shift(3, 42, 1)}, 8, {}, {}, {}, true},
        BatchCase{"esc_and_yes_between_paths", 40, {shift(12, 15, 10), shift(22, 25, 16), cycle(30, 3)}, 64, {}, {},
                  {}, false, "\x1by"},
        BatchCase{"esc_and_no_between_paths", 40, {shift(12, 15, 10), shift(22, 25, 16)}, 3, {}, {}, {}, false,
                  "\x1bn"}),
    [](const auto& info) { return std::string(info.param.name); });

// Moved one at a time, 4 to 16 would take 13 reads and 13 writes. Fewer of each proves that
// neighbours were joined, and no request may exceed the five clusters of a batch, a cluster being
// one sector here.
TEST(TransferBatches, NeighboursAreOneRequestAndABatchEndSplitsThem) {
    // Thirteen neighbours shift by two: every content is read and written
    // in runs; five contents a batch cut the runs at batch ends.
    const Outcome o = run(BatchCase{"split", 20, {shift(4, 16, 2)}, 5}, Kind::path_batches);
    size_t reads = 0, writes = 0, longest = 0;
    for (size_t k = 0; k < o.log.size(); ++k) {
        if (o.log[k].kind == 'r') ++reads;
        if (o.log[k].kind == 'w') ++writes;
        if (o.log[k].kind != 'f') longest = std::max<size_t>(longest, o.counts[k]);
    }
    EXPECT_LT(reads, 13u);
    EXPECT_LT(writes, 13u);
    EXPECT_GT(longest, 1u);
    EXPECT_LE(longest, 5u);
}

}  // namespace
}  // namespace velk::test
