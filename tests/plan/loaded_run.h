#pragma once
// A volume image loaded as the run loads it (drive parameters, FAT, directory
// tree, per-entry tables, reset), then analysed in the chosen mode.
#include <vector>

#include "disk/disk.h"
#include "fixture/fixture.h"
#include "memory/memory.h"
#include "plan/plan.h"
#include "support/disk_run.h"

namespace velk::test {

enum class Mode { disk, entry, high_speed };

struct LoadedRun {
    LoadedRun(const std::vector<uint8_t>& image, bool owner, Mode mode) : run(image) {
        ok = run.prepare(2000);
        if (!ok) return;
        RunContext& ctx = run.ctx;
        ctx.opt.opt_entry = mode == Mode::entry;
        ctx.opt.opt_high_speed = mode == Mode::high_speed;
        const size_t clusters = static_cast<size_t>(ctx.dpb.Max_Clu) + 2;
        ctx.tbl.back_tbl.assign(clusters, 0);
        ctx.tbl.dest_tbl.assign(clusters, 0);
        ok = load_fat(ctx, 2) >= 0 && load_all_dirs(ctx) == 0;
        if (!ok) return;
        const uint16_t n = ctx.tbl.dir_count;
        ctx.tbl.first_tbl.assign(n, 0);
        ctx.tbl.mark_tbl.assign(n, 0);
        ctx.tbl.link_tbl.assign(n, 0);
        ctx.tbl.size_tbl.assign(n, 0);
        ctx.tbl.owner_present = owner;
        if (owner) ctx.tbl.owner_tbl.assign(clusters, 0);
        reset_tables(ctx);
        rc = mode == Mode::high_speed ? high_speed_plan(ctx) : check_and_plan(ctx);
    }
    test::DiskRun run;
    bool ok = false;
    int rc = -2;
};

// A seeded fragmented volume from the fixture builder: a FAT12 floppy, or a
// 16 MB FAT16 volume with 2 KB clusters.
inline std::vector<uint8_t> seeded(uint32_t seed, bool fat16) {
    fixture::RandomSpec request;
    request.seed = seed;
    if (fat16) {
        request.geometry.sectors_per_cluster = 4;
        request.geometry.total_sectors = 32768;
        request.geometry.root_entries = 512;
        request.geometry.media = 0xF8;
        request.files = 60;
        request.dirs = 6;
    }
    return fixture::make_fragmented(request);
}

}  // namespace velk::test
