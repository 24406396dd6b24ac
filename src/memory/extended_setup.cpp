// Set-up of the EMS or XMS entry store (memory plan step 5) and its release
// at the end of every run that obtained it.
#include <algorithm>
#include <array>

#include "memory/ems.h"
#include "memory/memory.h"
#include "memory/xms.h"
#include "text/format.h"

namespace velk {

namespace {

constexpr char EMS_HANDLE_NAME[] = "VELK$$$$";

// The stores' entry numbers are 16-bit: 128 pages or 2048 KB would wrap
// them to 0. Keep dir_max to 65535 and to what the store holds, computed wide.
uint32_t capacity(uint32_t entries) { return std::min<uint32_t>(entries, 0xFFFF); }

// The store needs the segment of physical page 0 from function 5800h on
// every access; a manager whose array cannot be read, or does not fit the
// 64 pairs we hand it, or has no physical page 0, is refused before any page
// is allocated.
bool mappable_array_usable(EmsManager& ems) {
    std::array<EmsManager::MappablePage, EMS_MAPPABLE_TABLE_PAIRS> table{};
    uint16_t pairs = 0;
    if (ems.get_mappable_array(table, pairs) != EmsManager::OK) return false;
    if (pairs > table.size()) return false;
    return std::any_of(table.begin(), table.begin() + pairs,
                       [](const EmsManager::MappablePage& p) { return p.physical_page == 0; });
}

}  // namespace

int ems_setup(RunContext& ctx) {
    EmsManager* ems = ctx.host.ems;
    if (!ems_present(ems)) {
        ctx.host.console.err("Error : EMS is not present.\n");
        return -1;
    }
    // Compared unsigned: a negative -xp value asks for every free page.
    uint16_t asked = static_cast<uint16_t>(ctx.opt.ems_pages);
    uint16_t count = std::min(asked, ems_free_pages(*ems));
    std::optional<EmsFile> file;
    if (mappable_array_usable(*ems)) file = ems_open(*ems, count, EMS_HANDLE_NAME);
    if (!file) {
        ctx.host.console.err("Error : Can't allocate EMS memory.\n");
        return -1;
    }
    uint16_t held = file->pages;
    ctx.store.ems_file = file;
    ctx.host.console.out(strfmt("Allocate EMS memory. [%u pages]\n", static_cast<unsigned>(count)));
    ctx.tbl.dir_max = capacity(static_cast<uint32_t>(std::min(count, held)) * EMS_ENTRIES_PER_PAGE);
    return 0;
}

int xms_setup(RunContext& ctx) {
    if (!xms_present(ctx)) {
        ctx.host.console.err("Error : XMS is not present.\n");
        return -1;
    }
    uint16_t largest = xms_free_kb(ctx);
    if (ctx.opt.xms_kbytes > largest) ctx.opt.xms_kbytes = largest;
    uint16_t handle = 0;
    if (!xms_alloc(ctx, ctx.opt.xms_kbytes, handle)) {
        ctx.host.console.err("Error : Can't allocate EMB(XMS) memory.\n");
        return -1;
    }
    ctx.store.xms_allocated = true;
    ctx.store.xms_handle = handle;
    ctx.host.console.out(
        strfmt("Allocate EMB(XMS) memory. [%u KBytes]\n", static_cast<unsigned>(ctx.opt.xms_kbytes)));
    ctx.tbl.dir_max = capacity(static_cast<uint32_t>(ctx.opt.xms_kbytes) * XMS_ENTRIES_PER_KB);
    return 0;
}

void release_extended_store(RunContext& ctx) {
    bool ems_held = ctx.store.ems_file.has_value();
    bool xms_held = ctx.store.xms_allocated;
    if (!ems_held && !xms_held) return;
    // The dump files come after the release and read the entries through
    // get_entry: copy them to conventional memory first, so they show the
    // entries as held rather than a freed handle's leftovers.
    std::vector<uint8_t> copy(static_cast<size_t>(ctx.tbl.dir_max) * 32u, 0);
    DirEntry e;
    for (uint32_t i = 0; i < ctx.tbl.dir_count && i < ctx.tbl.dir_max; ++i) {
        if (ems_held)
            ems_get_entry(ctx, static_cast<uint16_t>(i), e);
        else
            xms_get_entry(ctx, static_cast<uint16_t>(i), e);
        std::copy(e.begin(), e.end(), copy.begin() + static_cast<ptrdiff_t>(i) * 32);
    }
    ctx.store.dir_tbl = std::move(copy);
    if (ems_held) {
        if (ctx.host.ems)
            ems_close(*ctx.host.ems, ctx.store.ems_file);  // result not looked at
        ctx.store.ems_file.reset();
    }
    if (xms_held) {
        xms_free(ctx, ctx.store.xms_handle);
        ctx.store.xms_allocated = false;
    }
    ctx.store.extended_released = true;
}

}  // namespace velk
