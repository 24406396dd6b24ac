#include <cstring>

#include "memory/memory.h"

namespace velk {

// Entry i of the conventional store lies at byte i * 32; the offset is
// computed in 32 bits because the block can be several hundred KB long.
// Once the EMS handle or XMS block is released, its entries live on in the
// conventional copy that the release made.
void get_entry(RunContext& ctx, EntryNo i, DirEntry& record) {
    if (ctx.store.extended_released) {
        std::memcpy(record.data(), ctx.store.dir_tbl.data() + static_cast<uint32_t>(i) * 32u, 32);
    } else if (ctx.opt.opt_ems) {
        ems_get_entry(ctx, static_cast<uint16_t>(i), record);  // i < dir_max <= 65535
    } else if (ctx.opt.opt_xms) {
        xms_get_entry(ctx, static_cast<uint16_t>(i), record);  // i < dir_max <= 65535
    } else {
        std::memcpy(record.data(), ctx.store.dir_tbl.data() + static_cast<uint32_t>(i) * 32u, 32);
    }
}

void put_entry(RunContext& ctx, EntryNo i, const DirEntry& record) {
    // The next directory write-back must look at this entry's directory.
    if (i < ctx.dir_memo.changed.size()) ctx.dir_memo.changed[i] = 1;
    if (ctx.store.extended_released) {
        std::memcpy(ctx.store.dir_tbl.data() + static_cast<uint32_t>(i) * 32u, record.data(), 32);
    } else if (ctx.opt.opt_ems) {
        ems_put_entry(ctx, static_cast<uint16_t>(i), record);  // i < dir_max <= 65535
    } else if (ctx.opt.opt_xms) {
        xms_put_entry(ctx, static_cast<uint16_t>(i), record);  // i < dir_max <= 65535
    } else {
        std::memcpy(ctx.store.dir_tbl.data() + static_cast<uint32_t>(i) * 32u, record.data(), 32);
    }
}

}  // namespace velk
