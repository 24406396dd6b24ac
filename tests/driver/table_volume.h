#pragma once
// A small FAT12 volume held only in the working tables: nine drive
// parameters, a ten-cluster FAT image and five directory entries, with the
// tables as a normal-mode analysis leaves them. Tests change what they need.
#include <cstring>
#include <string>

#include "memory/memory.h"
#include "run_context.h"
#include "support/fake_platform.h"

namespace velk::test {

// An entry with the given 11 name bytes (8 + 3, as stored), attribute, first
// cluster and size.
inline DirEntry make_entry(const char (&name11)[12], uint8_t attr, uint16_t first, uint32_t size) {
    DirEntry e{};
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    set_entry_first_cluster(e, first);
    for (int k = 0; k < 4; ++k) e[28 + k] = static_cast<uint8_t>(size >> (8 * k));
    return e;
}

struct TableVolume {
    FakePlatform fake;
    RunContext ctx{fake.platform};

    // Root: FOO.TXT (clusters 2, 3), SUB (4), BAR.DAT (6, 8); SUB holds "." and
    // "..". Cluster 7 is bad, 5 and 9 are free.
    TableVolume() {
        DriveParams& p = ctx.dpb;
        p.Sec_Len = 512;
        p.Sec_Clu = 0;
        p.Res_Sec = 1;
        p.Fat_Num = 2;
        p.Num_Dir = 224;
        p.Sta_Dat = 33;
        p.Max_Clu = 9;
        p.Sec_Fat = 9;
        p.Sta_Dir = 19;
        set_fat_kind(ctx.tbl, p.Max_Clu);

        Tables& t = ctx.tbl;
        t.fat_img = {0x0FF0, 0x0FFF, 3, 0x0FFF, 0x0FFF, 0, 8, 0x0FF7, 0x0FFF, 0, 0};
        t.back_tbl = {0, 0, 0x0FFF, 2, 0x0FFF, 0, 0x0FFF, 0, 6, 0};
        t.dest_tbl = {0, 0, 2, 3, 4, 0, 5, 0, 6, 0};

        t.dir_max = 16;
        ctx.store.dir_tbl.assign(static_cast<size_t>(t.dir_max) * 32, 0);
        t.dir_count = 5;
        put_entry(ctx, 0, make_entry("FOO     TXT", 0x20, 2, 1000));
        put_entry(ctx, 1, make_entry("SUB        ", 0x10, 4, 0));
        put_entry(ctx, 2, make_entry(".          ", 0x10, 4, 0));
        put_entry(ctx, 3, make_entry("..         ", 0x10, 0, 0));
        put_entry(ctx, 4, make_entry("BAR     DAT", 0x20, 6, 700));
        t.first_tbl = {2, 4, 4, 0, 6};
        t.mark_tbl = {MARK_PLACED, MARK_PLACED, MARK_SKIP, MARK_SKIP, MARK_PLACED};
        t.link_tbl = {0, 2, 0, 0, 0};
    }

    void add_owner_table() {
        ctx.tbl.owner_present = 1;
        ctx.tbl.owner_tbl = {0, 0, 0, 0, 1, 0, 4, 0, 0, 0};
    }

    DirEntry entry(uint16_t i) {
        DirEntry e;
        get_entry(ctx, i, e);
        return e;
    }
};

}  // namespace velk::test
