// The expanded-memory store: entry i lies in logical page i / 512 of the
// run's handle, at offset (i mod 512) * 32. Every access stands alone: seek,
// save and map, copy, restore; nothing is cached between accesses.
#include <cstring>

#include "memory/ems.h"
#include "memory/memory.h"

namespace velk {

namespace {

// Positions the handle on entry i's page and maps it into physical page 0.
// Returns the segment of physical page 0, or 0 when the page could not be
// mapped; the saved page map must be restored either way.
uint16_t map_entry_page(EmsManager& ems, EmsFile& file, uint16_t i) {
    int32_t page_start = static_cast<int32_t>(i >> 9) * EmsManager::PAGE_BYTES;
    // The store relies on i < dir_max <= pages * 512; a number beyond the
    // handle would otherwise be served from the previous access's page.
    bool placed = ems_seek(file, page_start, 0) == 0 && file.page < file.pages;
    uint16_t segments[EmsManager::FRAME_PAGES] = {};
    uint16_t mapped = ems_map(ems, file, segments, 1);
    return placed && mapped == 1 ? segments[0] : 0;
}

uint16_t entry_offset(uint16_t i) { return static_cast<uint16_t>((i % EMS_ENTRIES_PER_PAGE) * 32u); }

}  // namespace

void ems_get_entry(RunContext& ctx, uint16_t i, DirEntry& record) {
    EmsManager* ems = ctx.host.ems;
    if (!ems || !ctx.store.ems_file) {
        record.fill(0);
        return;
    }
    EmsFile& file = *ctx.store.ems_file;
    uint16_t segment = map_entry_page(*ems, file, i);
    // A page that cannot be shown yields an empty entry rather than whatever
    // the frame showed before: never another entry's bytes.
    if (segment == 0 || !ems->read(segment, entry_offset(i), record.data(), 32)) record.fill(0);
    ems_restore(*ems, file);
}

void ems_put_entry(RunContext& ctx, uint16_t i, const DirEntry& record) {
    EmsManager* ems = ctx.host.ems;
    if (!ems || !ctx.store.ems_file) return;
    EmsFile& file = *ctx.store.ems_file;
    uint16_t segment = map_entry_page(*ems, file, i);
    if (segment != 0) ems->write(segment, entry_offset(i), record.data(), 32);
    ems_restore(*ems, file);
}

}  // namespace velk
