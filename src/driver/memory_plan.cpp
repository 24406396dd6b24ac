// The second range of a run: drive parameters, FAT kind, every table of the
// run sized and allocated once, then the FAT and the directory tree loaded.
// Nothing here writes to the drive.
#include <algorithm>
#include <new>

#include "disk/disk.h"
#include "driver/driver.h"
#include "memory/memory.h"
#include "dos_standins/conventional_memory.h"
#include "platform/host_drive.h"
#include "text/format.h"

namespace velk {

namespace {

constexpr const char* kOutOfMemory = "Error : Out of memory. \n";

// Heap buffers: a failed allocation is reported, not thrown past the run.
template <typename T>
bool try_resize(std::vector<T>& v, size_t n) {
    try {
        v.assign(n, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

int failure_exit(RunContext& ctx) {
    release_extended_store(ctx);
    if (ctx.opt.opt_dump) dump_files(ctx);
    return -1;
}

namespace {

// What -i shows of a FAT32 drive beyond the nine fields, whose Num_Dir (0)
// and Sta_Dir (the first data sector) describe no fixed root.
std::string fat32_layout_line(const Fat32Drive& f) {
    std::string line = strfmt("FAT32: the root directory is a cluster chain from cluster %u", f.root_cluster);
    line += f.fsinfo_sector ? strfmt(", FSInfo in sector %u", f.fsinfo_sector) : std::string(", no FSInfo sector");
    line += f.backup_boot_sector ? strfmt(", backup boot sector %u", f.backup_boot_sector)
                                 : std::string(", no backup boot sector");
    line += f.mirrored ? std::string(", every FAT copy kept the same")
                       : strfmt(", mirroring off: only FAT copy %u is in use", f.active_fat + 1u);
    return line;
}

// Step 1: the drive parameters.
int get_drive_params(RunContext& ctx, uint8_t drive) {
    Console& con = ctx.host.console;
    con.out("Get DPB.\n");
    if (read_drive_params(ctx, drive, ctx.dpb) == 0) {
        if (ctx.opt.opt_info && ctx.fat32.is_fat32) con.err("velk: " + fat32_layout_line(ctx.fat32) + "\n");
        return 0;
    }
    if (ctx.host.drive.drive_busy()) {
        con.err(strfmt("Error : Drive %c: is in use by another program. \n", static_cast<char>('A' + drive)));
    } else {
        con.err("Error : Can't read Device Parameter Block. \n");
    }
    return -1;
}

// Step 3: the cluster buffers, and a reserve that step 4 gives back. The
// byte count is 32-bit: a 64 KB cluster (128 sectors of 512 bytes) would
// wrap a 16-bit count to 0 and leave the buffers empty, so such drives are
// served by widening the count.
int allocate_cluster_buffers(RunContext& ctx, std::vector<uint8_t>& reserve) {
    Console& con = ctx.host.console;
    const DriveParams& d = ctx.dpb;
    ctx.xfer.cluster_secs = static_cast<uint16_t>(d.Sec_Clu + 1);
    ctx.xfer.cluster_bytes = static_cast<uint32_t>(d.Sec_Clu + 1) * d.Sec_Len;
    const uint32_t cb = ctx.xfer.cluster_bytes;
    if (!try_resize(ctx.xfer.cluster_buf[0], cb) || !try_resize(ctx.xfer.cluster_buf[1], cb) ||
        !try_resize(reserve, 512)) {
        con.err(kOutOfMemory);
        return -1;
    }
    int buffers = 2;
    if (ctx.opt.opt_verify) {
        if (!try_resize(ctx.xfer.verify_buf, cb)) {
            con.err(kOutOfMemory);
            return -1;
        }
        buffers = 3;
    }
    con.out(strfmt("Allocate memory for buffer. [%u bytes * %d]\n", cb, buffers));
    return 0;
}

// The size of one per-cluster table: its paragraphs, and the words the host
// vector takes for them.
struct ClusterTableSize {
    uint16_t paras = 0;
    size_t words = 0;
};

// Step 4: the per-cluster tables, one operating-system block each. At most
// 65536 words, so the paragraph count (8192) fits 16 bits.
int allocate_cluster_tables(RunContext& ctx, std::vector<uint8_t>& reserve, ClusterTableSize& size) {
    Console& con = ctx.host.console;
    Tables& t = ctx.tbl;
    const DriveParams& d = ctx.dpb;
    const uint32_t table_bytes = (static_cast<uint32_t>(d.Max_Clu) + 1) * 2u;
    size.paras = static_cast<uint16_t>((table_bytes + 15) / 16);
    uint16_t largest = 0;
    for (int k = 0; k < 3; ++k) {
        if (!ctx.host.conv.allocate(size.paras, largest)) {
            con.err(kOutOfMemory);
            return -1;
        }
    }
    // The host vectors take the granted size; fat_img also has room for
    // element Max_Clu + 1, which the FAT12 packing touches.
    size.words = static_cast<size_t>(size.paras) * 8u;
    const size_t fat_words = std::max(size.words, static_cast<size_t>(d.Max_Clu) + 2);
    if (!try_resize(t.fat_img, fat_words) || !try_resize(t.back_tbl, size.words) ||
        !try_resize(t.dest_tbl, size.words)) {
        con.err(kOutOfMemory);
        return -1;
    }
    con.out(strfmt("Allocate memory for FAT. [%ld bytes * 3]\n", static_cast<long>(table_bytes)));
    reserve.clear();
    reserve.shrink_to_fit();
    return 0;
}

// Step 6: the large block, everything that is left; in conventional memory
// it holds the directory entries.
int allocate_large_block(RunContext& ctx, bool conventional, uint16_t& free_count) {
    Console& con = ctx.host.console;
    Tables& t = ctx.tbl;
    uint16_t largest = 0;
    uint16_t unused = 0;
    if (ctx.host.conv.allocate(0xFFFF, largest)) {
        free_count = 0xFFFF;
    } else if (ctx.host.conv.allocate(largest, unused)) {
        free_count = largest;
    } else {
        con.err(kOutOfMemory);
        return failure_exit(ctx);
    }
    con.out(strfmt("Allocate memory. [%ld bytes]\n", static_cast<long>(free_count) * 16L));
    if (conventional) {
        t.dir_max = static_cast<uint16_t>(free_count / 2);
        if (!try_resize(ctx.store.dir_tbl, static_cast<size_t>(t.dir_max) * 32u)) {
            con.err(kOutOfMemory);
            return failure_exit(ctx);
        }
    }
    con.out(strfmt("Max [%u] directory entries.\n", t.dir_max));
    return 0;
}

// Steps 7 to 9: the FAT, every directory, and the memory they took.
int load_fat_and_dirs(RunContext& ctx, uint8_t drive, uint16_t free_count) {
    Console& con = ctx.host.console;
    con.out("Get File Allocation Table.\n");
    if (load_fat(ctx, drive) < 0) {
        con.err("Error : Can't get FAT.\n");
        return failure_exit(ctx);
    }
    con.out("Get all Directories.\n");
    if (load_all_dirs(ctx) != 0) {
        con.err("Error : Can't get Dir or too many Files & Dir. \n");
        ctx.refusal_note = entry_capacity_note(ctx, free_count);
        return failure_exit(ctx);
    }
    con.out(strfmt("Use memory for Dir. [%ld bytes]", static_cast<long>(ctx.tbl.dir_count) * 32L));
    if (ctx.opt.opt_ems) con.out(" (EMS) ");
    else if (ctx.opt.opt_xms) con.out(" (EMB) ");
    con.out("\n");
    return 0;
}

// Step 10: the per-entry tables, carved from the large block. Paragraph
// counts are 32-bit here so the sums below cannot wrap.
int allocate_entry_tables(RunContext& ctx, bool conventional, uint16_t free_count, const ClusterTableSize& cluster) {
    Console& con = ctx.host.console;
    Tables& t = ctx.tbl;
    const uint32_t byte_paras = (static_cast<uint32_t>(t.dir_count) + 15) / 16;
    const uint32_t word_paras = (static_cast<uint32_t>(t.dir_count) * 2 + 15) / 16;
    uint32_t free_paras = free_count;
    if (conventional) free_paras -= static_cast<uint32_t>(t.dir_count) * 2;
    if (ctx.opt.opt_high_speed) {
        if (free_paras < word_paras) {
            con.err(kOutOfMemory);
            return failure_exit(ctx);
        }
        // The size table takes its paragraphs from the block like the
        // others, so the tables after it are never counted into room that
        // it already holds.
        free_paras -= word_paras;
        if (!try_resize(t.size_tbl, t.dir_count)) {
            con.err(kOutOfMemory);
            return failure_exit(ctx);
        }
        con.out(strfmt("Use memory  [%ld bytes]\n", static_cast<long>(word_paras) * 16L));
    }
    if (byte_paras + 2 * word_paras > free_paras) {
        con.err(kOutOfMemory);
        return failure_exit(ctx);
    }
    free_paras -= byte_paras + 2 * word_paras;
    if (!try_resize(t.mark_tbl, t.dir_count) || !try_resize(t.link_tbl, t.dir_count) ||
        !try_resize(t.first_tbl, t.dir_count)) {
        con.err(kOutOfMemory);
        return failure_exit(ctx);
    }
    con.out(strfmt("Use memory  [%ld,%ld,%ld bytes]\n", static_cast<long>(byte_paras) * 16L,
                   static_cast<long>(word_paras) * 16L, static_cast<long>(word_paras) * 16L));
    t.owner_present = 0;
    t.owner_tbl.clear();
    if (free_paras > cluster.paras && try_resize(t.owner_tbl, cluster.words)) {
        t.owner_present = 1;
        con.out(strfmt("Use memory  [%ld bytes]\n", static_cast<long>(cluster.paras) * 16L));
    }
    return 0;
}

}  // namespace

int memory_plan_and_load(RunContext& ctx) {
    const uint8_t drive = static_cast<uint8_t>(ctx.opt.drive_no);

    if (get_drive_params(ctx, drive) != 0) return -1;                       // 1
    set_fat_kind(ctx.tbl, ctx.dpb.Max_Clu, ctx.fat32.is_fat32);             // 2
    std::vector<uint8_t> reserve;
    if (allocate_cluster_buffers(ctx, reserve) != 0) return -1;             // 3
    // A FAT32 run's tables live in host memory, sized by the volume.
    if (ctx.fat32.is_fat32) return host_memory_plan_and_load(ctx, drive);   // 4-10
    ClusterTableSize cluster;
    if (allocate_cluster_tables(ctx, reserve, cluster) != 0) return -1;     // 4
    if (ctx.opt.opt_ems) {                                                  // 5
        if (ems_setup(ctx) != 0) return -1;
    } else if (ctx.opt.opt_xms) {
        if (xms_setup(ctx) != 0) return -1;
    }
    const bool conventional = !ctx.opt.opt_ems && !ctx.opt.opt_xms;
    uint16_t free_count = 0;
    if (allocate_large_block(ctx, conventional, free_count) != 0) return -1;  // 6
    if (load_fat_and_dirs(ctx, drive, free_count) != 0) return -1;            // 7-9
    if (allocate_entry_tables(ctx, conventional, free_count, cluster) != 0) return -1;  // 10
    // 11. The analysis follows.
    return 0;
}

}  // namespace velk
