#include "disk/disk.h"
#include "platform/dos.h"
#include "text/format.h"

namespace velk {

namespace {
uint16_t word_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The fields that outgrow the standard block, and the FAT32 ones; false
// when DOS gives no extended block or it describes no FAT32 drive.
bool take_extended_block(RunContext& ctx, uint8_t drive, DriveParams& p) {
    ExtendedDpb x;
    if (!ctx.host.dos.get_extended_dpb(drive, x) || !x.fat32() || x.sectors_per_fat == 0) return false;
    p.Sta_Dat = x.first_data_sector;
    p.Max_Clu = x.max_cluster;
    p.Sec_Fat = x.sectors_per_fat;
    p.Sta_Dir = x.first_root_sector;
    if (p.Max_Clu <= kFat16HighestMaxClu) return false;
    Fat32Drive& f = ctx.fat32;
    f.is_fat32 = true;
    p.fat32 = true;
    f.root_cluster = x.root_cluster;
    f.fsinfo_sector = x.fsinfo_sector;
    f.backup_boot_sector = x.backup_boot_sector;
    f.mirrored = x.mirrored();
    f.active_fat = x.active_fat();
    return true;
}
}  // namespace

int read_drive_params(RunContext& ctx, uint8_t drive, DriveParams& params) {
    std::vector<uint8_t> block;
    // The DOS 3 block is 32 bytes, the DOS 4 one 33; anything shorter cannot
    // hold the fields read below.
    if (!ctx.host.dos.get_dpb(drive, block) || block.size() < 0x13) return -1;
    DriveParams p;
    p.Sec_Len = word_at(block, 0x02);
    p.Sec_Clu = block[0x04];
    p.Res_Sec = word_at(block, 0x06);
    p.Fat_Num = block[0x08];
    p.Num_Dir = word_at(block, 0x09);
    p.Sta_Dat = word_at(block, 0x0B);
    p.Max_Clu = word_at(block, 0x0D);
    if (dos_major_version(ctx) > 3) {
        p.Sec_Fat = word_at(block, 0x0F);
        p.Sta_Dir = word_at(block, 0x11);
    } else {
        p.Sec_Fat = block[0x0F];
        p.Sta_Dir = word_at(block, 0x10);
    }
    // A FAT32 drive's block names no FAT size: its values are in the
    // extended block.
    ctx.fat32 = Fat32Drive{};
    if (p.Sec_Fat == 0 && !take_extended_block(ctx, drive, p)) return -1;
    params = p;
    if (ctx.opt.opt_info) {
        Console& c = ctx.host.console;
        c.out(strfmt("Sec_Len  %u\n", p.Sec_Len));
        c.out(strfmt("Sec_Clu  %u\n", p.Sec_Clu));
        c.out(strfmt("Res_Sec  %u\n", p.Res_Sec));
        c.out(strfmt("Fat_Num  %u\n", p.Fat_Num));
        c.out(strfmt("Num_Dir  %u\n", p.Num_Dir));
        c.out(strfmt("Sta_Dat  %u\n", p.Sta_Dat));
        c.out(strfmt("Max_Clu  %u\n", p.Max_Clu));
        c.out(strfmt("Sec_Fat  %u\n", p.Sec_Fat));
        c.out(strfmt("Sta_Dir  %u\n", p.Sta_Dir));
    }
    return 0;
}

}  // namespace velk
