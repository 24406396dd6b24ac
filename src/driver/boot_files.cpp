// Boot disks keep booting: the files a boot sector finds by where they lie
// are kept in place like -f files, and a run that moves system files under
// boot code velk does not recognise says so before anything is written.
#include <algorithm>
#include <set>

#include "disk/boot_code.h"
#include "disk/disk.h"
#include "driver/driver.h"
#include "memory/memory.h"
#include "text/format.h"

namespace velk {

namespace {

constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIR = 0x10;
constexpr uint8_t ATTR_LONG_NAME = 0x0F;

bool is_file(const DirEntry& e) {
    if (e[0] == 0x00 || e[0] == 0xE5 || e[0] == '.') return false;
    if ((e[11] & ATTR_LONG_NAME) == ATTR_LONG_NAME) return false;
    return (e[11] & (ATTR_VOLUME | ATTR_DIR)) == 0;
}

// "IO      SYS" as the user types it: IO.SYS.
std::string short_name(const DirEntry& e) {
    std::string base(e.begin(), e.begin() + 8), ext(e.begin() + 8, e.begin() + 11);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
    return ext.empty() ? base : base + "." + ext;
}

// Calls visit(c) for each cluster of the chain from `first`, at most once
// around any loop, until visit returns true; true when it did.
template <typename Visit>
bool walk_chain(const RunContext& ctx, ClusterNo first, Visit visit) {
    const ClusterNo highest = ctx.dpb.Max_Clu;
    const std::vector<ClusterNo>& fat = ctx.tbl.fat_img;
    ClusterNo c = first;
    for (uint32_t steps = 0; c >= 2 && c <= highest && c < fat.size() && steps <= highest; ++steps) {
        if (visit(c)) return true;
        c = fat[c];
    }
    return false;
}

bool read_boot_sector(RunContext& ctx, std::vector<uint8_t>& sector) {
    sector.assign(std::max<size_t>(ctx.dpb.Sec_Len, 512), 0);
    return abs_disk_io(ctx, OP_READ, static_cast<uint8_t>(ctx.opt.drive_no), 0, 1, sector.data()) == 0;
}

// The file whose chain holds the volume sector `sector`, or empty.
std::string file_holding_sector(RunContext& ctx, uint64_t sector) {
    const DriveParams& d = ctx.dpb;
    if (sector < d.Sta_Dat) return {};
    const uint64_t cluster = (sector - d.Sta_Dat) / (d.Sec_Clu + 1u) + 2;
    if (cluster > d.Max_Clu) return {};
    // Before the analysis chains may meet or loop: each cluster is walked
    // once over all files, so a hostile FAT costs one pass, not one per file.
    std::vector<bool> walked(static_cast<size_t>(d.Max_Clu) + 1, false);
    for (uint32_t i = 0; i < ctx.tbl.dir_count; ++i) {
        DirEntry e;
        get_entry(ctx, i, e);
        if (!is_file(e)) continue;
        bool found = false;
        walk_chain(ctx, entry_first_cluster(ctx, e), [&](ClusterNo c) {
            found = c == cluster;
            if (found || walked[c]) return true;
            walked[c] = true;
            return false;
        });
        if (found) return short_name(e);
    }
    return {};
}

// The named files present in the root directory, in the order named.
std::vector<std::string> root_files_named(RunContext& ctx, const std::vector<std::string>& names) {
    std::vector<std::string> present;
    if (ctx.tbl.loaded_blocks.empty()) return present;
    const DirBlock& root = ctx.tbl.loaded_blocks.front();
    for (const std::string& name : names) {
        for (uint32_t k = 0; k < root.count; ++k) {
            DirEntry e;
            get_entry(ctx, root.start + k, e);
            if (is_file(e) && short_name(e) == name) {
                present.push_back(name);
                break;
            }
        }
    }
    return present;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// Adds the names to the -f list, each once.
bool keep_in_place(RunContext& ctx, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::vector<std::string>& list = ctx.pat.fix_list;
        if (std::find(list.begin(), list.end(), name) != list.end()) continue;
        if (add_fix_pattern(ctx, name) != 0) return false;
    }
    ctx.opt.opt_fix = 1;
    return true;
}

}  // namespace

BootCheck keep_boot_files(RunContext& ctx) {
    BootCheck check;
    std::vector<uint8_t> sector;
    if (!read_boot_sector(ctx, sector)) return check;
    const BootCode code = classify_boot_code(sector.data(), sector.size());
    check.unknown_code = code.kind == BootCodeKind::unknown;

    std::vector<std::string> kept;
    std::string why;
    if (code.kind == BootCodeKind::syslinux) {
        const std::string file = file_holding_sector(ctx, code.loader_sector);
        if (!file.empty()) kept.push_back(file);
        why = strfmt("the SYSLINUX boot sector loads it from sector %llu, and it lists its own sectors",
                     static_cast<unsigned long long>(code.loader_sector));
    } else if (code.kind == BootCodeKind::dos) {
        kept = root_files_named(ctx, code.system_files);
        why = kept.size() == 1 ? "the DOS boot sector loads it from where it lies"
                               : "the DOS boot sector loads them from where they lie";
    }
    if (kept.empty()) return check;
    check.must_stay = joined(kept) + " must stay where " + (kept.size() == 1 ? "it is (" : "they are (") + why + ")";
    Console& con = ctx.host.console;
    if (ctx.opt.opt_high_speed) {
        if (ctx.opt.opt_demo) return check;
        con.err("velk: " + check.must_stay + ", and -h moves every file: run without -h\n");
        check.refused = true;
        return check;
    }
    if (!keep_in_place(ctx, kept)) {
        con.err("velk: " + check.must_stay + ", and the -f list is full\n");
        check.refused = true;
        return check;
    }
    con.err("velk: keeping " + joined(kept) + " where " + (kept.size() == 1 ? "it is: " : "they are: ") + why + "\n");
    return check;
}

void warn_about_system_files(RunContext& ctx) {
    // After a plan the chains are sound: together they visit each cluster
    // once.
    std::vector<std::string> moved;
    std::set<std::string> named;
    for (uint32_t i = 0; i < ctx.tbl.dir_count; ++i) {
        DirEntry e;
        get_entry(ctx, i, e);
        if (!is_file(e) || !(e[11] & ATTR_SYSTEM)) continue;
        const bool moves = walk_chain(ctx, entry_first_cluster(ctx, e), [&](ClusterNo c) {
            const ClusterNo to = c < ctx.tbl.dest_tbl.size() ? ctx.tbl.dest_tbl[c] : 0;
            return to != 0 && to != c;
        });
        const std::string name = short_name(e);
        if (moves && named.insert(name).second) moved.push_back(name);
    }
    if (moved.empty()) return;
    constexpr size_t kShown = 4;
    std::string names, switches;
    for (size_t k = 0; k < moved.size() && k < kShown; ++k) {
        names += (k ? ", " : "") + moved[k];
        switches += (k ? " -f" : "-f") + moved[k];
    }
    if (moved.size() > kShown) names += strfmt(" and %u more", static_cast<unsigned>(moved.size() - kShown));
    std::string keep = moved.size() > kShown ? std::string("-f\\S") : switches + " (or -f\\S for every system file)";
    if (ctx.opt.opt_high_speed) keep += ", without -h";
    ctx.host.console.err("velk: the boot sector holds code velk does not recognise, and this run moves " + names +
                         ", which " + (moved.size() == 1 ? "has" : "have") +
                         " the system attribute; if the disk starts from " + (moved.size() == 1 ? "it" : "them") +
                         ", keep " + (moved.size() == 1 ? "it" : "them") + " in place with " + keep + "\n");
}

}  // namespace velk
