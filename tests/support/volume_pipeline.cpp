#include "support/volume_pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <iterator>
#include <vector>

#include "disk/disk.h"
#include "driver/driver.h"
#include "support/fake_platform.h"
#include "support/volume_expansion.h"

namespace velk::test {

namespace {

int one_run(const std::vector<uint8_t>& volume, bool high_speed) {
    FakePlatform fp;
    MemoryDrive& drive = fp.dos.drives[2];
    drive.bytes = volume;
    uint16_t bps = static_cast<uint16_t>(volume[11] | (volume[12] << 8));
    // The sector size the DOS stand-in cuts the bytes into; a BPB that
    // names anything else is refused by the parameter block builder anyway.
    if (bps == 1024 || bps == 2048 || bps == 4096) drive.sector_size = bps;
    // Whole sectors, so no access is cut short by a ragged end.
    drive.bytes.resize((drive.bytes.size() + drive.sector_size - 1) / drive.sector_size *
                       drive.sector_size);

    RunContext ctx(fp.platform);
    set_defaults(ctx);
    ctx.opt.drive_no = 2;
    ctx.opt.opt_auto = 1;
    ctx.opt.opt_info = 0;
    if (high_speed) {
        ctx.opt.opt_high_speed = 1;
        ctx.opt.opt_demo = 1;
        // As the start-up opens a demo run's drive.
        ctx.read_only = true;
        fp.dos.set_read_only(true);
    }
    int reached = 0;
    if (memory_plan_and_load(ctx) == 0) {
        // The count a refusal for want of room makes, over the same bytes.
        uint64_t entries = 0;
        count_dir_entries(ctx, entries);
        reached = analyze_relocate_complete(ctx) == 0 ? 1 : 0;
    }
    // For triage of a fuzz finding: what the run printed.
    if (std::getenv("VELK_PIPELINE_TRACE")) std::fputs(fp.console.both.c_str(), stderr);
    return reached;
}

}  // namespace

// Sane BPBs: a 64 KB FAT12 volume (512-byte sectors and clusters, one
// reserved sector, two FATs of one sector, 32 root slots), and a FAT16 one
// of 4,352 sectors (4,285 clusters of 512 bytes, two FATs of 17 sectors, 512
// root slots). Most mutations of a boot sector are refused at once; laid
// over the input's own, one of them lets the mutated FAT and directories
// reach the analysis and the relocation.
constexpr uint8_t kSaneFat12Bpb[] = {0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0x20, 0x00,
                                     0x80, 0x00, 0xF0, 0x01, 0x00};
constexpr uint8_t kSaneFat16Bpb[] = {0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0x00, 0x02,
                                     0x00, 0x11, 0xF8, 0x11, 0x00};
constexpr size_t kSaneFat16Bytes = 4352 * 512;

int run_volume_pipeline(const uint8_t* data, size_t size) {
    if (size < 512) return 0;
    std::vector<uint8_t> volume = expand_volume(data, size);
    int reached = one_run(volume, false) + one_run(volume, true);
    if (volume.size() >= 128 * 512) {
        // Volumes that reach FAT16's size get the FAT16 boot sector.
        const bool fat16 = volume.size() >= kSaneFat16Bytes;
        const uint8_t* bpb = fat16 ? kSaneFat16Bpb : kSaneFat12Bpb;
        std::copy(bpb, bpb + sizeof kSaneFat12Bpb, volume.begin() + 11);
        volume[510] = 0x55;
        volume[511] = 0xAA;
        reached += one_run(volume, false) + one_run(volume, true);
    }
    return reached;
}

}  // namespace velk::test
