// The "velk: " line after "Bad FAT ID.": the analysis refused FAT entry 1,
// and the note says what it holds, what its flags mean and how to set it.
// The report shows it beside the refusal too, so it lives with the analysis.
#include "plan/plan.h"
#include "platform/host_drive.h"
#include "text/format.h"
#include "text/shell_quote.h"

namespace velk {

namespace {

// Where FAT entry 1 lies in each FAT copy, what velk takes there, and the
// flags FAT16 and FAT32 keep in it (FAT12 has none).
struct EntryOne {
    const char* held;        // how the value and its bits are printed
    const char* needed;      // the value velk takes, as printed
    uint32_t within;         // its first byte in a FAT copy
    const char* bytes;       // those bytes, named
    std::string set_to;      // what they are to hold, as printed and for printf
    std::string printf_octal;
    ClusterNo clean_bit = 0, error_bit = 0;
    ClusterNo taken = 0;  // the bits that must all be set for velk to take the value
};

EntryOne entry_one(const RunContext& ctx) {
    if (ctx.fat32.is_fat32)
        return {"0x%08X", "0x0FFFFFFF", 4, "bytes 4 to 7", "FF FF FF 0F", "\\377\\377\\377\\017",
                0x08000000, 0x04000000, 0x0FFFFFF8};
    if (ctx.tbl.end_mark == 0xFFFF)
        return {"0x%04X", "0xFFFF", 2, "bytes 2 and 3", "FF FF", "\\377\\377", 0x8000, 0x4000, 0xFFFF};
    // Byte 1's low half is entry 0's.
    const auto first = static_cast<uint8_t>(0xF0 | ((ctx.tbl.fat_img[0] >> 8) & 0x0F));
    return {"0x%03X", "0xFFF", 1, "bytes 1 and 2", strfmt("%02X FF", first), strfmt("\\%03o\\377", first)};
}

}  // namespace

std::string bad_fat_id_note(RunContext& ctx) {
    const Tables& t = ctx.tbl;
    if (t.fat_img.size() < 2 || t.fat_img[1] == t.end_mark) return {};
    const ClusterNo v = t.fat_img[1];
    const EntryOne one = entry_one(ctx);
    const bool flags = one.clean_bit != 0;
    std::string note = strfmt((std::string("FAT entry 1 holds ") + one.held + ", and velk needs %s").c_str(), v,
                              one.needed);
    const ClusterNo others = one.taken & ~(one.clean_bit | one.error_bit);
    if (flags) {
        const std::string held = one.held;
        if (!(v & one.clean_bit))
            note += strfmt(("; bit " + held + " clear: the volume was not cleanly unmounted").c_str(), one.clean_bit);
        if (!(v & one.error_bit))
            note += strfmt(("; bit " + held + " clear: a disk error was met on it").c_str(), one.error_bit);
        if ((v & others) != others) note += strfmt(("; bits " + held + " are not all set").c_str(), others);
    }
    // fsck.fat sets the clean bit, and only that one.
    const bool fsck_mends = flags && !(v & one.clean_bit) && ((v | one.clean_bit) & one.taken) == one.taken;
    std::string path;
    uint64_t base = 0;
    const auto drive = static_cast<uint8_t>(ctx.opt.drive_no);
    const bool placed = ctx.host.drive.volume_place(drive, path, base);
    const std::string target = placed ? shell_quoted(path) : std::string();
    // fsck.fat takes a whole file or device, not a volume inside one.
    const bool checkable = placed && base == 0;
    if (fsck_mends && checkable) return note + ": fsck.fat -a " + target + " checks the volume and sets the bit";
    const std::string check = checkable ? " (fsck.fat -n " + target + ")" : std::string();
    if (flags && !fsck_mends) note += "; fsck.fat leaves these bits as they are";
    note += std::string(flags ? "; after checking the volume" : ": after checking the volume") + check + ", set " +
            one.bytes + " of every FAT to " + one.set_to + ":";
    const DriveParams& d = ctx.dpb;
    for (uint32_t k = 0; k < d.Fat_Num; ++k) {
        const uint64_t at = base + (static_cast<uint64_t>(d.Res_Sec) + static_cast<uint64_t>(k) * d.Sec_Fat) *
                                       d.Sec_Len + one.within;
        if (placed)
            note += strfmt(" printf '%s' | dd of=%s bs=1 seek=%llu conv=notrunc status=none;",
                           one.printf_octal.c_str(), target.c_str(), static_cast<unsigned long long>(at));
        else
            note += strfmt(" byte %llu of the volume;", static_cast<unsigned long long>(at));
    }
    note.pop_back();
    return note;
}

}  // namespace velk
