// The final write-back in the request trace (VELK_IO_TRACE) of the built
// command: after the moved data's flush, the FAT copies in at most one
// request each, a flush, the directories in requests of which none continues
// the one before (they would have been joined), a flush; on volumes made by
// mkfs.fat and mtools, in place and with a journal (whose mark on the boot
// sector is taken off after it).
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>

#include "e2e/images.h"
#include "support/process_runner.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

struct Request {
    char kind;
    uint64_t offset, length;
};

// The drive's requests of a trace, in order, flushes that follow a flush
// left out, and without the journal's last write to the boot sector (the
// volume's mid-run mark taken off) and its flush.
std::vector<Request> drive_requests(const std::string& path) {
    std::ifstream in(path);
    std::vector<Request> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device;
        Request r{};
        if (!(fields >> device >> r.kind >> r.offset >> r.length) || device != "drive") continue;
        if (r.kind == 'f' && !out.empty() && out.back().kind == 'f') continue;
        out.push_back(r);
    }
    if (out.size() >= 3 && out[out.size() - 2].kind == 'w' && out[out.size() - 2].offset == 0)
        out.resize(out.size() - 2);
    return out;
}

struct TraceCase {
    const char* name;
    e2e::Recipe recipe;
    bool journal;
};
std::ostream& operator<<(std::ostream& os, const TraceCase& c) { return os << c.name; }
class WriteBackTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(WriteBackTrace, TablesGoInJoinedRequests) {
    const TraceCase& tc = GetParam();
    TempDir dir;
    const std::string image = dir.file("volume.img"), trace = dir.file("io.trace");
    ASSERT_TRUE(e2e::make_image(tc.recipe, image, dir));
    const std::vector<uint8_t> boot = read_file(image);
    ASSERT_GE(boot.size(), 512u);
    const uint64_t sector = boot[11] | (boot[12] << 8);
    const uint64_t fat_start = (boot[14] | (boot[15] << 8)) * sector;
    const uint64_t fats = boot[16], fat_bytes = (boot[22] | (boot[23] << 8)) * sector;
    std::vector<std::string> args{"-a", "C:"};
    if (!tc.journal) args.insert(args.begin(), "--no-journal");
    const ProcessResult r =
        run_process({VELK_BINARY, args, {{"VELK_DRIVE_C", image}, {"VELK_IO_TRACE", trace}}, "", dir.path()});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    ASSERT_TRUE(run_quiet("fsck.fat -n " + image));

    const std::vector<Request> requests = drive_requests(trace);
    std::vector<size_t> flushes;
    for (size_t k = 0; k < requests.size(); ++k)
        if (requests[k].kind == 'f') flushes.push_back(k);
    ASSERT_GE(flushes.size(), 3u);
    const size_t data_flush = flushes[flushes.size() - 3], fat_flush = flushes[flushes.size() - 2];
    ASSERT_EQ(flushes.back(), requests.size() - 1) << "the directories' flush ends the run";
    size_t fat_writes = 0;
    for (size_t k = data_flush + 1; k < fat_flush; ++k) {
        const Request& w = requests[k];
        ASSERT_EQ(w.kind, 'w') << k;
        EXPECT_GE(w.offset, fat_start);
        EXPECT_LE(w.offset + w.length, fat_start + fats * fat_bytes);
        ++fat_writes;
    }
    EXPECT_GE(fat_writes, 1u);
    EXPECT_LE(fat_writes, fats);
    size_t dir_writes = 0;
    for (size_t k = fat_flush + 1; k + 1 < requests.size(); ++k) {
        const Request& w = requests[k];
        ASSERT_EQ(w.kind, 'w') << k;
        EXPECT_GE(w.offset, fat_start + fats * fat_bytes) << "a directory write in the FAT";
        if (k > fat_flush + 1) {
            const Request& before = requests[k - 1];
            EXPECT_NE(before.offset + before.length, w.offset) << "request " << k << " continues the one before";
        }
        ++dir_writes;
    }
    EXPECT_GE(dir_writes, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, WriteBackTrace,
    ::testing::Values(TraceCase{"floppy_fat12_in_place", e2e::Recipe::FLOPPY_FAT12, false},
                      TraceCase{"fat16_2k_clusters_in_place", e2e::Recipe::FAT16_2K, false},
                      TraceCase{"fat16_512_byte_clusters_journaled", e2e::Recipe::FAT16_512, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::test
