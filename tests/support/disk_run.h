#pragma once
// A run over an in-memory drive C:, with the tables the disk routines need
// sized as the memory plan sizes them.
#include <cstdint>
#include <vector>

#include "disk/disk.h"
#include "memory/memory.h"
#include "support/fake_platform.h"

namespace velk::test {

struct DiskRun {
    explicit DiskRun(std::vector<uint8_t> bytes) {
        MemoryDrive& d = fp.dos.drives[2];
        if (bytes.size() >= 13) d.sector_size = static_cast<uint16_t>(bytes[11] | (bytes[12] << 8));
        d.bytes = std::move(bytes);
        ctx.opt.drive_no = 2;
    }
    // Drive parameters and tables; false when the drive was refused.
    bool prepare(uint16_t dir_max = 1000) {
        if (read_drive_params(ctx, 2, ctx.dpb) != 0) return false;
        set_fat_kind(ctx.tbl, ctx.dpb.Max_Clu, ctx.fat32.is_fat32);
        const uint32_t cb = static_cast<uint32_t>(ctx.dpb.Sec_Clu + 1) * ctx.dpb.Sec_Len;
        ctx.xfer.cluster_bytes = cb;
        ctx.xfer.cluster_buf[0].assign(cb, 0);
        ctx.xfer.cluster_buf[1].assign(cb, 0);
        ctx.tbl.fat_img.assign(static_cast<size_t>(ctx.dpb.Max_Clu) + 2, 0);
        ctx.tbl.dir_max = dir_max;
        ctx.store.dir_tbl.assign(static_cast<size_t>(dir_max) * 32u, 0);
        return true;
    }
    MemoryDrive& drive() { return fp.dos.drives[2]; }
    std::vector<uint8_t>& bytes() { return drive().bytes; }
    DirEntry entry(uint16_t i) {
        DirEntry e;
        get_entry(ctx, i, e);
        return e;
    }

    FakePlatform fp;
    RunContext ctx{fp.platform};
};

}  // namespace velk::test
