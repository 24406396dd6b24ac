// The fuzz input as a FAT32 volume's directories: a sane FAT32 boot sector
// of 66,000 clusters of 512 bytes and one FAT, with the root cluster, the
// front of the FAT and the contents of the first clusters taken from the
// input, through the directory load, both analyses, the relocation and the
// write-back with the root re-pointed.
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "disk/counted_dirs.h"
#include "plan/plan.h"
#include "relocate/relocate.h"
#include "support/fat32_run.h"
#include "support/fuzz_harnesses.h"

namespace velk::test {

namespace {

constexpr uint32_t kClusters = 66000;
constexpr uint32_t kReserved = 32;
constexpr uint32_t kFatSectors = ((kClusters + 2) * 4 + 511) / 512;
constexpr uint32_t kSectors = kReserved + kFatSectors + kClusters;

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
uint32_t take32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Input: the root cluster (4 bytes), the number of FAT entries given (2),
// those entries (4 bytes each, from entry 0), then the clusters' contents
// from cluster 2 on. Everything not given is zero: free clusters, empty
// slots.
std::vector<uint8_t> volume_from(const uint8_t* data, size_t size) {
    std::vector<uint8_t> v(static_cast<size_t>(kSectors) * 512, 0);
    const uint8_t jump[3] = {0xEB, 0x58, 0x90};
    std::copy(jump, jump + 3, v.begin());
    put16(v, 11, 512);
    v[13] = 1;
    put16(v, 14, kReserved);
    v[16] = 1;
    v[21] = 0xF8;
    put32(v, 32, kSectors);
    put32(v, 36, kFatSectors);
    put32(v, 44, take32(data));
    put16(v, 48, 1);
    put16(v, 50, 6);
    v[510] = 0x55;
    v[511] = 0xAA;
    std::copy(v.begin(), v.begin() + 512, v.begin() + 6 * 512);
    const size_t given = std::min<size_t>({static_cast<size_t>(data[4] | data[5] << 8), kClusters + 2u,
                                            (size - 6) / 4});
    std::copy(data + 6, data + 6 + given * 4, v.begin() + kReserved * 512);
    const size_t rest = std::min<size_t>(size - 6 - given * 4, static_cast<size_t>(kClusters) * 512);
    std::copy(data + 6 + given * 4, data + 6 + given * 4 + rest, v.begin() + (kReserved + kFatSectors) * 512);
    return v;
}

// The load of a run whose count kept the clusters it read stores what a
// load that reads every cluster stores.
void load_agrees_with_a_plain_load(const std::vector<uint8_t>& volume, const RunContext& kept) {
    Fat32Run plain(volume);
    if (!plain.prepare(4000) || load_all_dirs(plain.run.ctx) != 0) std::abort();
    const RunContext& want = plain.run.ctx;
    if (want.tbl.dir_count != kept.tbl.dir_count || want.deleted_entries != kept.deleted_entries ||
        want.tbl.loaded_blocks.size() != kept.tbl.loaded_blocks.size() ||
        !std::equal(want.store.dir_tbl.begin(), want.store.dir_tbl.begin() + want.tbl.dir_count * 32L,
                    kept.store.dir_tbl.begin()))
        std::abort();
}

// One run; 1 when it got through the write-back. `count_first`: as a FAT32
// run loads, the count first, keeping the clusters it reads for the load.
int one_run(std::vector<uint8_t> volume, bool high_speed, bool owner, bool count_first) {
    Fat32Run f(volume);
    if (!f.prepare(4000)) return 0;
    RunContext& ctx = f.run.ctx;
    ctx.opt.opt_high_speed = high_speed;
    CountedDirs kept;
    uint64_t counted = 0;
    if (count_first) count_dir_entries(ctx, counted, &kept);
    if (load_all_dirs(ctx, count_first ? &kept : nullptr) != 0) return 0;
    if (count_first) load_agrees_with_a_plain_load(volume, ctx);
    else count_dir_entries(ctx, counted);
    f.size_entry_tables(owner);
    if ((high_speed ? high_speed_plan(ctx) : check_and_plan(ctx)) != 0) return 0;
    relocate_all(ctx);
    f.store_fat();
    return write_all_dirs(ctx) == 0 ? 1 : 0;
}

}  // namespace

int run_fat32_dirs(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    // Each volume is 34 MB: two runs, between them the owner table's use
    // and the first-cluster index's, and both analyses.
    std::vector<uint8_t> volume = volume_from(data, size);
    const int normal = one_run(volume, false, true, false);
    return normal + one_run(std::move(volume), true, false, true);
}

}  // namespace velk::test
