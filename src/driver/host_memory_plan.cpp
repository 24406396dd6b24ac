// The memory plan of a FAT32 run, from the per-cluster tables on: what is
// tied to the DOS program's 16-bit memory (the conventional arena, EMS, XMS,
// the 65,535-entry store) does not bind it. Its tables live in host memory,
// sized by the volume: the three per-cluster tables and the owner table for
// every cluster, the entry store for the tree as counted. The lines are a
// FAT16 run's, with these figures; where one cannot apply, a "velk: " line
// says what holds instead.
#include <new>
#include <string>
#include <vector>

#include "disk/counted_dirs.h"
#include "disk/disk.h"
#include "driver/driver.h"
#include "memory/memory.h"
#include "text/format.h"

namespace velk {

namespace {

constexpr const char* kOutOfMemory = "Error : Out of memory. \n";

template <typename T>
bool try_assign(std::vector<T>& v, size_t n) {
    try {
        v.assign(n, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The three per-cluster tables, 4 bytes per cluster each.
int allocate_wide_cluster_tables(RunContext& ctx) {
    Tables& t = ctx.tbl;
    const size_t n = static_cast<size_t>(ctx.dpb.Max_Clu) + 1;
    if (!try_assign(t.fat_img, n + 1) || !try_assign(t.back_tbl, n) || !try_assign(t.dest_tbl, n)) {
        ctx.host.console.err(kOutOfMemory);
        return -1;
    }
    ctx.host.console.out(
        strfmt("Allocate memory for FAT. [%ld bytes * 3]\n", static_cast<long>(n * sizeof(ClusterNo))));
    return 0;
}

// -xp, -xt and VELK_CONV_KB size the DOS program's memory; said where the
// EMS or XMS set-up would speak, and the run goes on with the host's.
void note_unbound_memory_settings(RunContext& ctx) {
    Console& con = ctx.host.console;
    Options& o = ctx.opt;
    if (o.opt_ems || o.opt_xms) {
        con.err(strfmt("velk: %s does not apply to a FAT32 volume: its directory entries are held in host "
                       "memory, sized by the volume\n",
                       o.opt_ems ? "-xp (EMS)" : "-xt (XMS)"));
        o.opt_ems = 0;
        o.opt_xms = 0;
    }
    if (ctx.host.env.get("VELK_CONV_KB"))
        con.err("velk: VELK_CONV_KB does not bind a FAT32 run: its tables are held in host memory, sized by the "
                "volume\n");
}

// Bytes of the per-entry tables for `entries` entries: marks (1), links and
// first clusters (4 each), and sizes with -h (4).
uint64_t entry_table_bytes(const RunContext& ctx, uint64_t entries) {
    return entries * (1 + 2 * sizeof(EntryNo) + (ctx.opt.opt_high_speed ? sizeof(uint32_t) : 0));
}

// The FAT is read before the entries are counted, since the count follows
// the directories' chains through it; "Get File Allocation Table." still
// comes where a FAT16 run prints it, after the store's lines. A tree that
// cannot be counted fails the load that follows at the same place and with
// the same message, so a store of one entry is enough to get there. The
// count keeps the clusters it read in `counted`, for the load.
int size_entry_store(RunContext& ctx, uint8_t drive, CountedDirs& counted) {
    Console& con = ctx.host.console;
    Tables& t = ctx.tbl;
    if (load_fat(ctx, drive) < 0) {
        con.out("Get File Allocation Table.\n");
        con.err("Error : Can't get FAT.\n");
        return failure_exit(ctx);
    }
    uint64_t total = 0;
    const bool sized = count_dir_entries(ctx, total, &counted) && total < 0xFFFFFFFFull;
    t.dir_max = sized ? static_cast<uint32_t>(total + 1) : 1;
    if (!try_assign(ctx.store.dir_tbl, static_cast<size_t>(t.dir_max) * 32u)) {
        con.err(kOutOfMemory);
        return failure_exit(ctx);
    }
    const uint64_t owner_bytes = (static_cast<uint64_t>(ctx.dpb.Max_Clu) + 1) * sizeof(EntryNo);
    const uint64_t bytes = uint64_t{t.dir_max} * 32u + entry_table_bytes(ctx, t.dir_max) + owner_bytes;
    con.out(strfmt("Allocate memory. [%ld bytes]\n", static_cast<long>(bytes)));
    con.out(strfmt("Max [%u] directory entries.\n", t.dir_max));
    con.out("Get File Allocation Table.\n");
    return 0;
}

int load_wide_dirs(RunContext& ctx, CountedDirs& counted) {
    Console& con = ctx.host.console;
    con.out("Get all Directories.\n");
    if (load_all_dirs(ctx, &counted) != 0) {
        con.err("Error : Can't get Dir or too many Files & Dir. \n");
        return failure_exit(ctx);
    }
    con.out(strfmt("Use memory for Dir. [%ld bytes]\n", static_cast<long>(ctx.tbl.dir_count) * 32L));
    return 0;
}

// The per-entry tables for the entries loaded, and the owner table, which
// a FAT32 run always has.
int allocate_wide_entry_tables(RunContext& ctx) {
    Console& con = ctx.host.console;
    Tables& t = ctx.tbl;
    const long n = static_cast<long>(t.dir_count);
    if (ctx.opt.opt_high_speed) {
        if (!try_assign(t.size_tbl, t.dir_count)) {
            con.err(kOutOfMemory);
            return failure_exit(ctx);
        }
        con.out(strfmt("Use memory  [%ld bytes]\n", n * static_cast<long>(sizeof(uint32_t))));
    }
    if (!try_assign(t.mark_tbl, t.dir_count) || !try_assign(t.link_tbl, t.dir_count) ||
        !try_assign(t.first_tbl, t.dir_count)) {
        con.err(kOutOfMemory);
        return failure_exit(ctx);
    }
    con.out(strfmt("Use memory  [%ld,%ld,%ld bytes]\n", n, n * static_cast<long>(sizeof(EntryNo)),
                   n * static_cast<long>(sizeof(ClusterNo))));
    const size_t clusters = static_cast<size_t>(ctx.dpb.Max_Clu) + 1;
    t.owner_present = 0;
    if (!try_assign(t.owner_tbl, clusters)) {
        con.err(kOutOfMemory);
        return failure_exit(ctx);
    }
    t.owner_present = 1;
    con.out(strfmt("Use memory  [%ld bytes]\n", static_cast<long>(clusters * sizeof(EntryNo))));
    return 0;
}

}  // namespace

int host_memory_plan_and_load(RunContext& ctx, uint8_t drive) {
    if (allocate_wide_cluster_tables(ctx) != 0) return -1;
    note_unbound_memory_settings(ctx);
    {
        // The directory clusters as the count read them, each read once;
        // let go before the per-entry tables are allocated.
        CountedDirs counted;
        if (size_entry_store(ctx, drive, counted) != 0) return -1;
        if (load_wide_dirs(ctx, counted) != 0) return -1;
    }
    return allocate_wide_entry_tables(ctx);
}

}  // namespace velk
