#include "disk/fat32_table.h"

#include <algorithm>
#include <span>

#include "disk/fat32_entries.h"
#include "disk/merged_writes.h"

namespace velk {

namespace {

// Sectors a read of the FAT takes at once: the table lives in host memory,
// so it is read in long requests, not a sector at a time.
constexpr uint32_t kReadBytes = 64u * 1024u;

// Sectors of a copy that hold entries 0 to Max_Clu.
uint32_t entry_sectors(const DriveParams& d) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(d.Max_Clu) + 1u) * 4u + d.Sec_Len - 1u) / d.Sec_Len);
}

// The copy read, and the one whose write counts.
uint32_t copy_in_use(const Fat32Drive& x) { return x.mirrored ? 0u : x.active_fat; }

bool ready(const RunContext& ctx) {
    const DriveParams& d = ctx.dpb;
    return ctx.fat32.is_fat32 && d.Sec_Len >= 512 && d.Sec_Len % 4 == 0 &&
           ctx.tbl.fat_img.size() >= static_cast<size_t>(d.Max_Clu) + 1u && entry_sectors(d) <= d.Sec_Fat &&
           copy_in_use(ctx.fat32) < d.Fat_Num;
}

uint8_t top_nibble(const Fat32Drive& x, uint32_t i) {
    if (x.top_nibbles.empty()) return 0;
    const uint8_t pair = x.top_nibbles[i / 2];
    return static_cast<uint8_t>(i % 2 == 0 ? pair & 0x0F : pair >> 4);
}

void keep_top_nibble(Fat32Drive& x, uint32_t i, uint8_t top, uint32_t max_clu) {
    if (top == 0 && x.top_nibbles.empty()) return;
    // Kept only once one is set: most volumes have none, and the table
    // stays at the bytes per cluster the run is planned for.
    if (x.top_nibbles.empty()) x.top_nibbles.assign(static_cast<size_t>(max_clu) / 2u + 1u, 0);
    uint8_t& pair = x.top_nibbles[i / 2];
    pair = static_cast<uint8_t>(i % 2 == 0 ? (pair & 0xF0) | top : (pair & 0x0F) | (top << 4));
}

// Entry i's value as the run sees it: any end mark as the table's one, the
// value found kept for the store. Entries 0 and 1 are not chains' and stay
// as found.
ClusterNo loaded_value(Fat32Drive& x, uint32_t i, uint32_t value) {
    if (i < 2 || value < kFat32FirstEndMark || value == kFat32EndMark) return value;
    x.other_end_marks.push_back(i << 4 | (value & 0x0Fu));
    return kFat32EndMark;
}

// The value the store writes for entry i: an end mark goes back as it was
// found when the cluster ended a chain at the load. `next` walks the kept
// marks along with i (the store goes up the table).
uint32_t stored_value(const Fat32Drive& x, uint32_t i, ClusterNo value, size_t& next) {
    const std::vector<uint32_t>& kept = x.other_end_marks;
    while (next < kept.size() && (kept[next] >> 4) < i) ++next;
    if (value != kFat32EndMark || next == kept.size() || (kept[next] >> 4) != i) return value;
    return kFat32FirstEndMark | (kept[next] & 0x0Fu);
}

// The FSInfo sector as found, when it bears its signatures; else none.
int load_fsinfo(RunContext& ctx, uint8_t drive) {
    Fat32Drive& x = ctx.fat32;
    x.fsinfo.clear();
    if (x.fsinfo_sector == 0) return 0;
    std::vector<uint8_t> sector(ctx.dpb.Sec_Len);
    if (abs_disk_io(ctx, OP_READ, drive, x.fsinfo_sector, 1, sector.data()) != 0) return -1;
    FsInfo found;
    if (parse_fsinfo(sector, found)) x.fsinfo = std::move(sector);
    return 0;
}

// The sector of copy-relative number k as fat_img, the kept top bits and the
// kept tail make it.
void pack_sector(const RunContext& ctx, uint32_t k, std::vector<uint8_t>& buf) {
    const DriveParams& d = ctx.dpb;
    const Fat32Drive& x = ctx.fat32;
    const uint32_t per_sector = d.Sec_Len / 4u;
    const uint32_t first = k * per_sector;
    const uint32_t last = std::min<uint32_t>(first + per_sector - 1u, d.Max_Clu);
    const std::vector<uint32_t>& kept = x.other_end_marks;
    size_t next = static_cast<size_t>(std::lower_bound(kept.begin(), kept.end(), first << 4) - kept.begin());
    for (uint32_t i = first; i <= last; ++i)
        put_fat32_entry(buf, i - first, stored_value(x, i, ctx.tbl.fat_img[i], next), top_nibble(x, i));
    const size_t used = static_cast<size_t>(last - first + 1u) * 4u;
    if (used < d.Sec_Len) std::copy(x.fat_tail.begin(), x.fat_tail.end(), buf.begin() + static_cast<long>(used));
}

// The sectors of zeros among `count` read from `first` into buf, taught to
// the drive shadow as such: the free entries of a table, which a store
// need not send again while they stay free.
void learn_zero_sectors(RunContext& ctx, uint32_t first, uint32_t count, const uint8_t* buf) {
    const uint16_t bytes = ctx.dpb.Sec_Len;
    const auto zero = [&](uint32_t j) {
        const uint8_t* p = buf + static_cast<size_t>(j) * bytes;
        return std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; });
    };
    for (uint32_t k = 0; k < count; ++k) {
        if (!zero(k)) continue;
        uint32_t end = k + 1;
        while (end < count && zero(end)) ++end;
        ctx.shadow.remember_zeros(first + k, end - k, bytes);
        k = end;  // not zero, or the end
    }
}

// Before a store: the sectors of the copies to be written whose new bytes
// are zeros and that the drive shadow does not know are read, a run at a
// time, and those that hold zeros already are taught to it, so the store
// leaves them out. The copy in use was learnt at the load; this is for the
// others (with mirroring on, which need not match it) and for sectors a
// write since has made unknown. Not while a checkpoint is gathered: the
// drive lags the shadow then. A read that fails teaches nothing.
void learn_free_sectors(RunContext& ctx, uint8_t drive) {
    const DriveParams& d = ctx.dpb;
    const Fat32Drive& x = ctx.fat32;
    if (ctx.capture || ctx.merging || !ctx.shadow.enabled()) return;
    const uint32_t sectors = entry_sectors(d);
    std::vector<uint8_t> packed(d.Sec_Len);
    std::vector<bool> zero(sectors);
    for (uint32_t k = 0; k < sectors; ++k) {
        pack_sector(ctx, k, packed);
        zero[k] = std::all_of(packed.begin(), packed.end(), [](uint8_t b) { return b == 0; });
    }
    const uint32_t chunk = std::max<uint32_t>(1u, kReadBytes / d.Sec_Len);
    std::vector<uint8_t> buf(static_cast<size_t>(chunk) * d.Sec_Len);
    for (uint32_t copy = 0; copy < d.Fat_Num; ++copy) {
        if (!x.mirrored && copy != x.active_fat) continue;
        const uint32_t base = d.Res_Sec + copy * d.Sec_Fat;
        const auto wanted = [&](uint32_t k) { return zero[k] && !ctx.shadow.knows(base + k, 1); };
        for (uint32_t k = 0; k < sectors;) {
            if (!wanted(k)) {
                ++k;
                continue;
            }
            uint32_t n = 1;
            while (n < chunk && k + n < sectors && wanted(k + n)) ++n;
            if (abs_disk_io(ctx, OP_READ, drive, base + k, static_cast<uint16_t>(n), buf.data()) == 0)
                learn_zero_sectors(ctx, base + k, n, buf.data());
            k += n;
        }
    }
}

// Writes the copies of [from, to) that are in use, sector by sector.
int store_copies(RunContext& ctx, uint8_t drive, uint32_t from, uint32_t to) {
    const DriveParams& d = ctx.dpb;
    const Fat32Drive& x = ctx.fat32;
    std::vector<uint8_t> buf(d.Sec_Len);
    const uint32_t sectors = entry_sectors(d);
    for (uint32_t k = 0; k < sectors; ++k) {
        pack_sector(ctx, k, buf);
        for (uint32_t copy = from; copy < to; ++copy) {
            // With mirroring off the other copies are not in use: left as found.
            if (!x.mirrored && copy != x.active_fat) continue;
            const uint32_t s = d.Res_Sec + copy * d.Sec_Fat + k;
            if (write_unless_held(ctx, drive, s, 1, buf.data()) != 0 && copy == copy_in_use(x)) return -1;
        }
    }
    return 0;
}

// The FSInfo figures, written when the sector was found sound and the table
// moved its first free cluster or the count found is not the table's: a
// store of the table as loaded leaves the sector as found. A hint only: a
// failed write leaves the store's result alone.
void store_fsinfo(RunContext& ctx, uint8_t drive) {
    const Fat32Drive& x = ctx.fat32;
    FsInfo found;
    if (x.fsinfo.empty() || !parse_fsinfo(x.fsinfo, found)) return;
    const FsInfo now = fsinfo_of(ctx);
    if (now.free_count == found.free_count && now.next_free == x.first_free_at_load) return;
    std::vector<uint8_t> sector = x.fsinfo;
    if (!render_fsinfo(sector, now)) return;
    (void)write_unless_held(ctx, drive, x.fsinfo_sector, 1, sector.data());
}

}  // namespace

int load_fat32(RunContext& ctx, uint8_t drive) {
    if (!ready(ctx)) return -1;
    const DriveParams& d = ctx.dpb;
    Fat32Drive& x = ctx.fat32;
    std::vector<ClusterNo>& fat = ctx.tbl.fat_img;
    const uint32_t per_sector = d.Sec_Len / 4u;
    const uint32_t sectors = entry_sectors(d);
    const uint32_t chunk = std::max<uint32_t>(1u, kReadBytes / d.Sec_Len);
    const uint32_t first_sector = d.Res_Sec + copy_in_use(x) * d.Sec_Fat;
    std::vector<uint8_t> buf(static_cast<size_t>(chunk) * d.Sec_Len);
    x.top_nibbles.clear();
    x.other_end_marks.clear();
    x.fat_tail.clear();
    for (uint32_t s = 0; s < sectors; s += chunk) {
        const uint32_t n = std::min(chunk, sectors - s);
        if (abs_disk_io(ctx, OP_READ, drive, first_sector + s, static_cast<uint16_t>(n), buf.data()) != 0) return -1;
        learn_zero_sectors(ctx, first_sector + s, n, buf.data());
        const std::span<const uint8_t> bytes(buf.data(), static_cast<size_t>(n) * d.Sec_Len);
        const uint32_t first = s * per_sector;
        const uint32_t last = std::min<uint32_t>(first + n * per_sector - 1u, d.Max_Clu);
        for (uint32_t i = first; i <= last; ++i) {
            fat[i] = loaded_value(x, i, fat32_entry(bytes, i - first));
            keep_top_nibble(x, i, fat32_top_nibble(bytes, i - first), d.Max_Clu);
        }
        if (s + n == sectors) {
            const size_t used_in_last = (static_cast<size_t>(d.Max_Clu) + 1u) * 4u - static_cast<size_t>(sectors - 1u) * d.Sec_Len;
            const size_t last_at = static_cast<size_t>(n - 1u) * d.Sec_Len;
            x.fat_tail.assign(buf.begin() + static_cast<long>(last_at + used_in_last),
                              buf.begin() + static_cast<long>(last_at + d.Sec_Len));
        }
    }
    if (load_fsinfo(ctx, drive) != 0) return -1;
    x.first_free_at_load = fsinfo_of(ctx).next_free;
    return 2;
}

int store_fat32(RunContext& ctx, uint8_t drive, bool reset_after, TableRequests requests) {
    if (!ready(ctx)) return -1;
    learn_free_sectors(ctx, drive);
    const uint32_t copies = ctx.dpb.Fat_Num;
    const auto sector_by_sector = [&] {
        if (store_copies(ctx, drive, 0, copies) != 0) return -1;
        store_fsinfo(ctx, drive);
        return 0;
    };
    const auto copy_by_copy = [&] {
        for (uint32_t copy = 0; copy < copies; ++copy)
            if (store_copies(ctx, drive, copy, copy + 1) != 0) return -1;
        store_fsinfo(ctx, drive);
        return 0;
    };
    const int result = requests == TableRequests::joined ? write_joined(ctx, drive, copy_by_copy, sector_by_sector)
                                                         : sector_by_sector();
    if (result != 0) return -1;
    if (reset_after) disk_reset(ctx);
    return 0;
}

FsInfo fsinfo_of(const RunContext& ctx) {
    FsInfo info{0, kFsInfoUnknown};
    const std::vector<ClusterNo>& fat = ctx.tbl.fat_img;
    for (uint32_t c = 2; c <= ctx.dpb.Max_Clu; ++c) {
        if (fat[c] != 0) continue;
        ++info.free_count;
        if (info.next_free == kFsInfoUnknown) info.next_free = c;
    }
    return info;
}

}  // namespace velk
