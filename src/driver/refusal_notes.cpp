// The "velk: " line after a refusal of the load or the analysis: the cause
// in the volume's own terms, and a way out that works.
#include <algorithm>

#include "disk/disk.h"
#include "driver/driver.h"
#include "dos_standins/conventional_memory.h"
#include "dos_standins/ems_manager.h"
#include "dos_standins/xms_driver.h"
#include "platform/dos.h"
#include "text/format.h"

namespace velk {

namespace {

// The largest store each kind can be: dir_max is 16-bit, and -xp asks for
// 63 pages at most.
constexpr uint32_t kMaxDirMax = 0xFFFF;
constexpr uint32_t kMaxEmsPages = 63;
constexpr uint32_t kEntriesPerKb = 32;
constexpr uint32_t kEntriesPerPage = 512;
constexpr uint32_t kMaxConvKb = 1024;

uint32_t div_up(uint64_t a, uint32_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Paragraphs of the per-entry tables for `entries` entries (memory plan
// step 10): marks, links and first clusters, and sizes with -h.
uint64_t table_paras(const RunContext& ctx, uint64_t entries) {
    const uint64_t words = (entries * 2 + 15) / 16;
    return (entries + 15) / 16 + 2 * words + (ctx.opt.opt_high_speed ? words : 0);
}

uint32_t xms_kb_available(const RunContext& ctx) {
    if (!ctx.host.xms) return 0;
    uint32_t kb = ctx.host.xms->free_kb();
    if (ctx.store.xms_allocated) kb += ctx.opt.xms_kbytes;
    return kb;
}

uint32_t ems_pages_available(const RunContext& ctx) {
    if (!ctx.host.ems) return 0;
    uint32_t pages = ctx.host.ems->free_pages();
    if (ctx.store.ems_file) pages += ctx.store.ems_file->pages;
    return pages;
}

}  // namespace

std::string entry_capacity_note(RunContext& ctx, uint32_t free_paras) {
    uint64_t total = 0;
    if (!count_dir_entries(ctx, total) || total < ctx.tbl.dir_max) return {};
    std::string note = strfmt("the directories hold %llu entries (a long name takes two or more), and this run's "
                              "store holds %u: ",
                              static_cast<unsigned long long>(total), ctx.tbl.dir_max ? ctx.tbl.dir_max - 1u : 0u);
    // The load fails when the stored entries reach dir_max.
    const uint64_t need = total + 1;
    if (need > kMaxDirMax) {
        return note + strfmt("no store holds more than %u (-xt2048); move or delete some files first",
                             kMaxDirMax - 1);
    }
    const uint32_t kb = div_up(need, kEntriesPerKb);
    const uint32_t pages = div_up(need, kEntriesPerPage);
    const bool xms = kb <= xms_kb_available(ctx);
    const bool ems = pages <= kMaxEmsPages && pages <= ems_pages_available(ctx);
    if (!xms && !ems) {
        return note + strfmt("-xt%u would hold them, but only %u KB of extended memory is free here", kb,
                             xms_kb_available(ctx));
    }
    const std::string way = xms ? strfmt("-xt%u", kb) : strfmt("-xp%u", pages);
    const std::string other = xms && ems ? strfmt(" (or -xp%u)", pages) : std::string();
    // Their per-entry tables stay in conventional memory.
    const uint64_t tables = table_paras(ctx, total);
    if (tables >= free_paras) {
        const uint32_t now_kb = (ctx.host.conv.free_paragraphs() + ctx.host.conv.used_paragraphs()) / 64;
        const uint32_t want_kb = now_kb + div_up((tables - free_paras + 1) * 16, 1024);
        if (want_kb > kMaxConvKb)
            return note + way + " would hold them, but their tables do not fit in conventional memory";
        return note + way + " holds them" + other + strfmt(", with VELK_CONV_KB=%u for their tables", want_kb);
    }
    return note + way + " holds them" + other;
}


}  // namespace velk
