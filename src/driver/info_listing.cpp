// The information listing (-i): the high-speed list heads, one line per
// directory entry and one line per cluster, to standard output. It only reads
// the tables.
#include <algorithm>
#include <cstdint>
#include <string>

#include "driver/driver.h"
#include "memory/memory.h"
#include "text/format.h"

namespace velk {

namespace {

constexpr int KEY_ESC = 27;

// A FAT16 drive gives 65k cluster lines; they are gathered and handed to the
// console in pieces of about this size instead of one call per line.
constexpr size_t CHUNK_BYTES = 64 * 1024;

// The columns printed with "%4d" show the value as a signed number, so a list
// end reads -1: on FAT12 and FAT16 as the DOS program's signed 16-bit value
// (a wrap kept on purpose: entry 40000 reads -25536), wider on FAT32.
int as_signed(const RunContext& ctx, uint32_t v) {
    return wide_clusters(ctx.dpb) ? static_cast<int32_t>(v) : static_cast<int16_t>(v);
}

void flush_if_full(RunContext& ctx, std::string& chunk) {
    if (chunk.size() >= CHUNK_BYTES) {
        ctx.host.console.out(chunk);
        chunk.clear();
    }
}

// The 8 name bytes, a blank and the 3 extension bytes as stored, printed with
// "%12s": a zero byte inside a damaged name ends the text there, as the C
// formatter does, and the rest is padded on the left.
std::string entry_name(const DirEntry& e) {
    char name[13];
    std::copy(e.begin(), e.begin() + 8, name);
    name[8] = ' ';
    std::copy(e.begin() + 8, e.begin() + 11, name + 9);
    name[12] = '\0';
    return strfmt("%12s", name);
}

}  // namespace

void info_listing(RunContext& ctx) {
    const Tables& t = ctx.tbl;
    std::string chunk;
    chunk.reserve(CHUNK_BYTES + 256);

    chunk += strfmt("mvtop   = %d\n", as_signed(ctx, t.mvtop));
    for (int k = 0; k < 9; ++k) chunk += strfmt("top %d  = %d\n", k, as_signed(ctx, t.top[k]));

    // Keys are not looked at during the entry lines.
    const bool with_size = ctx.opt.opt_high_speed != 0;
    for (EntryNo i = 0; i < t.dir_count; ++i) {
        DirEntry e;
        get_entry(ctx, i, e);
        const ClusterNo first = entry_first_cluster(ctx, e);
        chunk += strfmt("%d:", static_cast<int>(i));
        chunk += entry_name(e);
        chunk += strfmt("  %4d(%4X) |", as_signed(ctx, first), static_cast<unsigned>(first));
        if (with_size) chunk += strfmt(" %4d", as_signed(ctx, t.size_tbl[i]));
        chunk += strfmt(" %4d", static_cast<int>(t.mark_tbl[i]));
        chunk += strfmt(" %4d\n", as_signed(ctx, t.link_tbl[i]));
        flush_if_full(ctx, chunk);
    }

    // The per-cluster tables are sized by the memory plan for 0..Max_Clu;
    // the bound is also kept to what is held so that the listing never reads
    // past a table.
    const bool with_owner = t.owner_present != 0;
    size_t end = static_cast<size_t>(ctx.dpb.Max_Clu) + 1;
    end = std::min({end, t.fat_img.size(), t.back_tbl.size(), t.dest_tbl.size()});
    if (with_owner) end = std::min(end, t.owner_tbl.size());

    for (size_t c = 0; c < end; ++c) {
        const unsigned cu = static_cast<unsigned>(c);
        if (with_owner) {
            chunk += strfmt(" %04X(%5u) : %04X [%04X | %04X | %4d]\n", cu, cu,
                            static_cast<unsigned>(t.fat_img[c]), static_cast<unsigned>(t.back_tbl[c]),
                            static_cast<unsigned>(t.dest_tbl[c]), as_signed(ctx, t.owner_tbl[c]));
        } else {
            chunk += strfmt(" %04X(%5u) : %04X [%04X | %04X]\n", cu, cu,
                            static_cast<unsigned>(t.fat_img[c]), static_cast<unsigned>(t.back_tbl[c]),
                            static_cast<unsigned>(t.dest_tbl[c]));
        }
        flush_if_full(ctx, chunk);
        // Esc ends the listing right after this line; any other key is
        // dropped, except a script's, which is the answer to a later prompt.
        Keyboard& keys = ctx.host.keyboard;
        if (keys.key_waiting()) {
            if (!keys.from_script()) {
                if (keys.read_key() == KEY_ESC) break;
            } else if (keys.peek_key() == KEY_ESC) {
                keys.read_key();
                break;
            }
        }
    }

    if (!chunk.empty()) ctx.host.console.out(chunk);
}

}  // namespace velk
