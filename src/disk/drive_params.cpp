#include "disk/disk.h"
#include "platform/dos.h"
#include "text/format.h"

namespace velk {

namespace {
uint16_t word_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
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
