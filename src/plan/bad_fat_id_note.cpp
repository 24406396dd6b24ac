// The "velk: " line after "Bad FAT ID.": the analysis refused FAT entry 1,
// and the note says what it holds, what its flags mean and how to set it.
// The report shows it beside the refusal too, so it lives with the analysis.
#include "plan/plan.h"
#include "platform/host_drive.h"
#include "text/format.h"
#include "text/shell_quote.h"

namespace velk {

std::string bad_fat_id_note(RunContext& ctx) {
    const Tables& t = ctx.tbl;
    if (t.fat_img.size() < 2 || t.fat_img[1] == t.end_mark) return {};
    const ClusterNo v = t.fat_img[1];
    const bool fat16 = t.end_mark == 0xFFFF;
    std::string note = fat16 ? strfmt("FAT entry 1 holds 0x%04X, and velk needs 0xFFFF", v)
                             : strfmt("FAT entry 1 holds 0x%03X, and velk needs 0xFFF", v);
    if (fat16) {
        if (!(v & 0x8000)) note += "; bit 0x8000 clear: the volume was not cleanly unmounted";
        if (!(v & 0x4000)) note += "; bit 0x4000 clear: a disk error was met on it";
        if ((v & 0x3FFF) != 0x3FFF) note += "; bits 0x3FFF are not all set";
    }
    std::string path;
    uint64_t base = 0;
    const auto drive = static_cast<uint8_t>(ctx.opt.drive_no);
    const bool placed = ctx.host.drive.volume_place(drive, path, base);
    const std::string target = placed ? shell_quoted(path) : std::string();
    // fsck.fat takes a whole file or device, not a volume inside one.
    const bool checkable = placed && base == 0;
    if (v == 0x7FFF && checkable) return note + ": fsck.fat -a " + target + " checks the volume and sets the bit";
    const std::string check = checkable ? " (fsck.fat -n " + target + ")" : std::string();
    // FAT entry 1 lies in bytes 2 and 3 of a FAT16 FAT, in the high half of
    // byte 1 and in byte 2 of a FAT12 FAT; byte 1's low half is entry 0's.
    const DriveParams& d = ctx.dpb;
    const uint8_t first = fat16 ? 0xFF : static_cast<uint8_t>(0xF0 | ((t.fat_img[0] >> 8) & 0x0F));
    const uint32_t within = fat16 ? 2 : 1;
    if (fat16 && v != 0x7FFF) note += "; fsck.fat leaves these bits as they are";
    note += (fat16 ? "; after checking the volume" : ": after checking the volume") + check +
            (fat16 ? ", set bytes 2 and 3 of every FAT to FF FF:" : strfmt(", set bytes 1 and 2 of every FAT to %02X FF:", first));
    for (uint32_t k = 0; k < d.Fat_Num; ++k) {
        const uint64_t at = base + (static_cast<uint64_t>(d.Res_Sec) + static_cast<uint64_t>(k) * d.Sec_Fat) *
                                       d.Sec_Len + within;
        if (placed)
            note += strfmt(" printf '\\%03o\\377' | dd of=%s bs=1 seek=%llu conv=notrunc status=none;", first,
                           target.c_str(), static_cast<unsigned long long>(at));
        else
            note += strfmt(" byte %llu of the volume;", static_cast<unsigned long long>(at));
    }
    note.pop_back();
    return note;
}

}  // namespace velk
