// The dump files (-B): the drive-parameter record, the FAT image and the
// directory table, as held in memory, written to DPB.DAT, FAT.DAT and DIR.DAT
// in the -B directory so that a run can be examined away from the drive.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "memory/memory.h"

namespace velk {

namespace {

// DIR.DAT is written in pieces of this many entries (64 KB), not one write
// per entry.
constexpr uint16_t ENTRIES_PER_WRITE = 2048;

// Little-endian whatever the host's byte order.
void put_word(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_dword(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The parameter block's 16-bit words: a FAT12 or FAT16 drive's values fit
// them. A FAT32 drive's outgrow them, and its dump has a 32-bit word for
// every field and every FAT entry instead (see doc/fat32.md).
std::vector<uint8_t> dpb_bytes(const DriveParams& p, bool wide) {
    std::vector<uint8_t> out;
    out.reserve(wide ? 36 : 18);
    for (uint32_t v : {uint32_t{p.Sec_Len}, uint32_t{p.Sec_Clu}, uint32_t{p.Res_Sec}, uint32_t{p.Fat_Num},
                       uint32_t{p.Num_Dir}, p.Sta_Dat, p.Max_Clu, p.Sec_Fat, p.Sta_Dir}) {
        if (wide) put_dword(out, v);
        else put_word(out, static_cast<uint16_t>(v));
    }
    return out;
}

// fat_img[0..Max_Clu], one word each. The memory plan allocates the table
// before any dump can happen; the bound is also kept to what is held.
std::vector<uint8_t> fat_bytes(const RunContext& ctx, bool wide) {
    const size_t words =
        std::min(static_cast<size_t>(ctx.dpb.Max_Clu) + 1, ctx.tbl.fat_img.size());
    std::vector<uint8_t> out;
    out.reserve(words * (wide ? 4 : 2));
    for (size_t c = 0; c < words; ++c) {
        if (wide) put_dword(out, ctx.tbl.fat_img[c]);
        else put_word(out, static_cast<uint16_t>(ctx.tbl.fat_img[c]));
    }
    return out;
}

// Opens, writes and closes one file. False when any of the three fails: the
// dump then ends there, as it does for a file that cannot be opened, so that
// the closing line is only printed for three files written whole.
template <typename Fill>
bool write_file(RunContext& ctx, const std::string& path, Fill&& fill) {
    std::unique_ptr<BinaryWriter> w = ctx.host.files.create_binary(path);
    if (!w) return false;
    if (!fill(*w)) {
        w->close();
        return false;
    }
    return w->close();
}

}  // namespace

// Host directory path rules: the value names a host directory. A trailing "/"
// or "\" both count as a separator; a trailing "\" is replaced by "/", and "/"
// is appended when there is none, so -B/tmp/x and -B/tmp/x/ name the same
// files. Nothing else is translated: "-BC:" is a relative directory named
// "C:", not a drive. The length is not limited here; a path the host cannot
// open fails like any other unopenable file. An empty value (which the parser
// refuses) stands for the current directory rather than the host's root.
std::string dump_dir_prefix(const std::string& dir) {
    if (dir.empty()) return {};
    std::string prefix = dir;
    if (prefix.back() == '\\') prefix.back() = '/';
    if (prefix.back() != '/') prefix += '/';
    return prefix;
}

void dump_files(RunContext& ctx) {
    const std::string prefix = dump_dir_prefix(ctx.opt.dump_dir);
    const bool wide = ctx.fat32.is_fat32;

    // Each file is created empty (truncated when it exists), so no tail of an
    // older, longer dump survives behind a shorter one.
    const bool dpb_ok = write_file(ctx, prefix + "DPB.DAT", [&](BinaryWriter& w) {
        const std::vector<uint8_t> bytes = dpb_bytes(ctx.dpb, wide);
        return w.write(bytes.data(), bytes.size());
    });
    if (!dpb_ok) return;

    const bool fat_ok = write_file(ctx, prefix + "FAT.DAT", [&](BinaryWriter& w) {
        const std::vector<uint8_t> bytes = fat_bytes(ctx, wide);
        return bytes.empty() || w.write(bytes.data(), bytes.size());
    });
    if (!fat_ok) return;

    const bool dir_ok = write_file(ctx, prefix + "DIR.DAT", [&](BinaryWriter& w) {
        std::vector<uint8_t> bytes;
        const uint32_t count = ctx.tbl.dir_count;
        for (uint32_t start = 0; start < count; start += ENTRIES_PER_WRITE) {
            const uint32_t stop = std::min<uint32_t>(start + ENTRIES_PER_WRITE, count);
            bytes.clear();
            for (uint32_t i = start; i < stop; ++i) {
                DirEntry e;
                get_entry(ctx, i, e);
                bytes.insert(bytes.end(), e.begin(), e.end());
            }
            if (!w.write(bytes.data(), bytes.size())) return false;
        }
        return true;
    });
    if (!dir_ok) return;

    if (wide)
        ctx.host.console.err("velk: a FAT32 volume: DPB.DAT holds the nine fields and FAT.DAT every entry as "
                             "32-bit words\n");
    ctx.host.console.out("Output dpb.dat fat.dat dir.dat.\n");
}

}  // namespace velk
