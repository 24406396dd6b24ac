#pragma once
// Working memory: the tables' reset and the directory entry store, whose
// entries live in conventional memory, EMS (-xp) or XMS (-xt).
#include <cstdint>

#include "run_context.h"

namespace velk {

// FAT-kind constants from Max_Clu: end_mark, bad_mark, bar_width.
// FAT32 (a drive read_drive_params found FAT32) has 28-bit marks.
void set_fat_kind(Tables& tbl, ClusterNo max_clu, bool fat32 = false);

void reset_tables(RunContext& ctx);

void get_entry(RunContext& ctx, EntryNo i, DirEntry& record);
void put_entry(RunContext& ctx, EntryNo i, const DirEntry& record);

// EMS and XMS set-up (memory plan step 5) and release (release point and
// failure exit). Set-up prints its line and sets dir_max, or writes its
// error message and returns -1. Release does nothing when nothing is held.
int ems_setup(RunContext& ctx);
int xms_setup(RunContext& ctx);
void release_extended_store(RunContext& ctx);

// The EMS and XMS stores keep their 16-bit entry numbers: they never hold
// more than 65535 entries (dir_max is kept to that when they are set up).
void ems_get_entry(RunContext& ctx, uint16_t i, DirEntry& record);
void ems_put_entry(RunContext& ctx, uint16_t i, const DirEntry& record);
void xms_get_entry(RunContext& ctx, uint16_t i, DirEntry& record);
void xms_put_entry(RunContext& ctx, uint16_t i, const DirEntry& record);

// Entry field helpers.
// The 16-bit first-cluster field at offset 26 (a FAT32 entry adds the high
// word at offset 20, which these leave alone).
inline ClusterNo entry_first_cluster(const DirEntry& e) {
    return static_cast<ClusterNo>(e[26] | (e[27] << 8));
}
// Stores the low 16 bits of c.
inline void set_entry_first_cluster(DirEntry& e, ClusterNo c) {
    e[26] = static_cast<uint8_t>(c & 0xFF);
    e[27] = static_cast<uint8_t>((c >> 8) & 0xFF);
}
// The first cluster as the volume stores it: on FAT32 (high_word) the
// high word at offset 20 joins the low word; on FAT12 and FAT16 bytes 20-21
// hold other things and are neither read nor written. A high word's top
// bits are not masked: such a cluster lies above Max_Clu and is refused.
inline ClusterNo entry_first_cluster(const DirEntry& e, bool high_word) {
    const ClusterNo low = entry_first_cluster(e);
    return high_word ? low | static_cast<ClusterNo>(e[20] | (e[21] << 8)) << 16 : low;
}
inline void set_entry_first_cluster(DirEntry& e, ClusterNo c, bool high_word) {
    set_entry_first_cluster(e, c);
    if (!high_word) return;
    e[20] = static_cast<uint8_t>((c >> 16) & 0xFF);
    e[21] = static_cast<uint8_t>((c >> 24) & 0xFF);
}
// A long-name slot holds its ninth character at offset 20, not a high
// word: on every kind only its low word (0 by the format) is a cluster.
inline bool is_long_name_slot(const DirEntry& e) { return (e[11] & 0x3F) == 0x0F; }
inline bool has_high_word(const RunContext& ctx, const DirEntry& e) {
    return ctx.fat32.is_fat32 && !is_long_name_slot(e);
}
inline ClusterNo entry_first_cluster(const RunContext& ctx, const DirEntry& e) {
    return entry_first_cluster(e, has_high_word(ctx, e));
}
inline void set_entry_first_cluster(const RunContext& ctx, DirEntry& e, ClusterNo c) {
    set_entry_first_cluster(e, c, has_high_word(ctx, e));
}
inline uint32_t entry_size(const DirEntry& e) {
    return static_cast<uint32_t>(e[28]) | (static_cast<uint32_t>(e[29]) << 8) |
           (static_cast<uint32_t>(e[30]) << 16) | (static_cast<uint32_t>(e[31]) << 24);
}

}  // namespace velk
