#include "host_report/volume_survey.h"

#include <algorithm>
#include <utility>

#include "host_report/long_names.h"
#include "memory/memory.h"
#include "plan/analysis.h"
#include "plan/plan.h"

namespace velk {

ChainWalk walk_chain(const std::vector<ClusterNo>& fat_img, ClusterNo first, ClusterNo max_clu,
                     ClusterNo end_mark, std::vector<bool>& claimed) {
    ChainWalk w;
    if (first < 2 || first > max_clu) {
        w.sound = false;
        return w;
    }
    uint32_t c = first;
    uint32_t prev = 0;
    for (;;) {
        if (claimed[c]) {  // shared with an earlier chain, or a loop
            w.sound = false;
            break;
        }
        claimed[c] = true;
        ++w.clusters;
        if (prev == 0 || c != prev + 1) ++w.extents;
        ClusterNo next = fat_img[c];
        if (next == end_mark) break;
        if (next < 2 || next > max_clu) {  // free, bad, reserved or out of range
            w.sound = false;
            break;
        }
        prev = c;
        c = next;
    }
    return w;
}

namespace {

std::string name_of_entry(const DirEntry& e, bool printable_only) {
    auto part = [&](int from, int len) {
        std::string s;
        for (int k = from; k < from + len; ++k) {
            unsigned char ch = e[k];
            if (k == 0 && ch == 0x05) ch = 0xE5;  // 0x05 stands for a leading 0xE5
            s += !printable_only || (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : '?';
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    std::string name = part(0, 8);
    std::string ext = part(8, 3);
    return ext.empty() ? name : name + "." + ext;
}

}  // namespace

std::string short_name(const DirEntry& e) { return name_of_entry(e, true); }

std::string short_name_bytes(const DirEntry& e) { return name_of_entry(e, false); }

bool matches_fix_list(RunContext& ctx, const DirEntry& e) {
    if (ctx.pat.fix_list.empty()) return false;
    char name[13] = {};
    build_name(e, name);
    for (const std::string& p : ctx.pat.fix_list) {
        if (p.size() == 2 && p[0] == '\\') {
            uint8_t mask = static_cast<uint8_t>(p[1]);
            if ((e[11] & mask) == mask) return true;
        } else if (match_name(p.c_str(), name) == 1) {
            return true;
        }
    }
    return false;
}

namespace {

bool is_dot_entry(const DirEntry& e) { return e[0] == '.' && e[1] == ' '; }

bool enters_directory(const DirEntry& e) {
    return (e[11] & 0x10) && e[0] != '.' && e[0] != 0xE5;
}

// Block starts as the loader recorded them, or else the cuts at "." entries
// (on a volume the loader accepted, every subdirectory block begins so).
std::vector<std::pair<EntryNo, uint32_t>> entry_blocks(RunContext& ctx) {
    const Tables& t = ctx.tbl;
    std::vector<std::pair<EntryNo, uint32_t>> blocks;
    if (!t.loaded_blocks.empty()) {
        for (const DirBlock& b : t.loaded_blocks) blocks.emplace_back(b.start, b.count);
        return blocks;
    }
    EntryNo start = 0;
    DirEntry e{};
    for (EntryNo i = 0; i < t.dir_count; ++i) {
        get_entry(ctx, i, e);
        if (is_dot_entry(e) && i > 0) {
            blocks.emplace_back(start, i - start);
            start = i;
        }
    }
    blocks.emplace_back(start, t.dir_count - start);
    return blocks;
}

}  // namespace

EntryPaths entry_names(RunContext& ctx) {
    const uint32_t n = ctx.tbl.dir_count;
    EntryPaths paths;
    paths.text.resize(n);
    paths.json.resize(n);
    paths.short_only.resize(n);
    if (n == 0) return paths;
    // A FAT32 root's stand-in stands for the root itself.
    if (is_root_stand_in(ctx, 0)) paths.text[0] = paths.json[0] = paths.short_only[0] = "/";
    auto blocks = entry_blocks(ctx);
    // Iterative depth-first walk: a deep or looping tree cannot exhaust the stack.
    struct Frame {
        size_t block;
        uint32_t next;
        std::string text, json, short_only;  // the directory's paths with a '/'
        LongNameReader long_names;
    };
    std::vector<Frame> stack;
    stack.push_back({0, blocks[0].first, "", "", "", {}});
    size_t next_block = 1;
    DirEntry e{};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto [start, count] = blocks[f.block];
        if (uint64_t{f.next} >= uint64_t{start} + count || f.next >= n) {
            stack.pop_back();
            continue;
        }
        const EntryNo j = f.next++;
        get_entry(ctx, j, e);
        if (LongNameReader::is_slot(e)) {
            f.long_names.slot(e);
            paths.text[j] = f.text + short_name(e);
            paths.json[j] = paths.short_only[j] = f.short_only + short_name_bytes(e);
            continue;
        }
        const std::string long_name = f.long_names.name_for(e);
        paths.short_only[j] = f.short_only + short_name_bytes(e);
        if (long_name.empty()) {
            paths.text[j] = f.text + short_name(e);
            paths.json[j] = f.json + short_name_bytes(e);
        } else {
            paths.text[j] = f.text + printable_long_name(long_name);
            paths.json[j] = f.json + long_name;
        }
        if (enters_directory(e) && next_block < blocks.size()) {
            size_t b = next_block++;
            const std::string text = paths.text[j] + "/", json = paths.json[j] + "/",
                              short_only = paths.short_only[j] + "/";
            stack.push_back({b, blocks[b].first, text, json, short_only, {}});
        }
    }
    return paths;
}

std::vector<std::string> entry_paths(RunContext& ctx) { return entry_names(ctx).text; }

namespace {

// Free, bad and used clusters from the FAT; a used one counts as lost until
// an entry's chain claims it.
void count_fat_cells(const Tables& t, ClusterNo max_clu, VolumeSurvey& s) {
    for (uint64_t c = 2; c <= max_clu; ++c) {
        ClusterNo v = t.fat_img[c];
        if (v == 0) {
            ++s.free;
        } else if (v == t.bad_mark) {
            ++s.bad;
            s.kinds[c - 2] = CellKind::Bad;
        } else {
            ++s.used;
            s.kinds[c - 2] = CellKind::Lost;  // until an entry's chain claims it
        }
    }
}

// The first label entry, not a long-name slot (those carry 0x0F) nor a
// directory: as stored, and with unprintable bytes shown as '?'.
bool take_label(const DirEntry& e, VolumeSurvey& s) {
    const uint8_t attr = e[11];
    if ((attr & 0x0F) == 0x0F || (attr & 0x10)) return false;
    std::string l(reinterpret_cast<const char*>(e.data()), 11);
    s.label_bytes = l;
    while (!s.label_bytes.empty() && s.label_bytes.back() == ' ') s.label_bytes.pop_back();
    for (char& ch : l)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) ch = '?';
    while (!l.empty() && l.back() == ' ') l.pop_back();
    s.label = l;
    return true;
}

// Counts the files and directories and walks each entry's chain, in table
// order; a cluster claimed by an earlier chain breaks a later one.
void walk_entries(RunContext& ctx, std::vector<bool>& claimed, VolumeSurvey& s) {
    const Tables& t = ctx.tbl;
    const ClusterNo max_clu = ctx.dpb.Max_Clu;
    const EntryPaths paths = entry_names(ctx);
    DirEntry e{};
    bool label_found = false;
    for (EntryNo i = 0; i < t.dir_count; ++i) {
        get_entry(ctx, i, e);
        const uint8_t attr = e[11];
        if (attr & 0x08) {
            if (!label_found) label_found = take_label(e, s);
            continue;
        }
        if (e[0] == '.') continue;
        const bool is_dir = attr & 0x10;
        const ClusterNo first = entry_first_cluster(ctx, e);
        // A FAT32 root is a chain like any directory's, moved and possibly
        // fragmented, so it counts among the directories (a fixed root
        // has no chain and is not counted).
        if (!is_dir) ++s.files;
        else ++s.dirs;
        if (entry_size(e) == 0 && first == 0) continue;  // owns no chain

        ChainFacts f;
        f.entry = i;
        f.path = paths.text[i];
        f.json_path = paths.json[i];
        f.short_path = paths.short_only[i];
        f.is_dir = is_dir;
        f.fixed = matches_fix_list(ctx, e);
        f.walk = walk_chain(t.fat_img, first, max_clu, t.end_mark, claimed);
        if (f.walk.extents > 1) {
            if (is_dir) ++s.frag_dirs;
            else ++s.frag_files;
        }
        s.extents += f.walk.extents;
        s.chains.push_back(std::move(f));
    }
}

// Gives each claimed cluster its owner's kind: walks the chains once more,
// in the same order, over a fresh claim map so shared clusters go to the
// first owner as above. What no chain claims stays lost.
void mark_owners(RunContext& ctx, std::vector<bool>& claimed, VolumeSurvey& s) {
    const Tables& t = ctx.tbl;
    std::fill(claimed.begin(), claimed.end(), false);
    DirEntry e{};
    for (const ChainFacts& f : s.chains) {
        CellKind kind = f.fixed ? CellKind::Fixed
                        : f.is_dir ? CellKind::Directory
                        : f.walk.extents > 1 ? CellKind::FragFile
                                             : CellKind::ContigFile;
        get_entry(ctx, f.entry, e);
        uint32_t c = entry_first_cluster(ctx, e);
        for (uint32_t k = 0; k < f.walk.clusters; ++k) {
            claimed[c] = true;
            if (s.kinds[c - 2] != CellKind::Bad) s.kinds[c - 2] = kind;
            c = t.fat_img[c];
        }
    }
    for (CellKind k : s.kinds)
        if (k == CellKind::Lost) ++s.lost;
}

// The runs of free clusters, their count and the largest.
void find_free_runs(VolumeSurvey& s) {
    uint32_t run = 0;
    for (uint32_t i = 0; i <= s.clusters; ++i) {
        if (i < s.clusters && s.kinds[i] == CellKind::Free) {
            ++run;
            continue;
        }
        if (run > 0) {
            ++s.free_extents;
            if (run > s.largest_free) s.largest_free = run;
            s.free_runs.push_back({i - run + 2, run});
        }
        run = 0;
    }
}

}  // namespace

VolumeSurvey survey_volume(RunContext& ctx) {
    const ClusterNo max_clu = ctx.dpb.Max_Clu;
    VolumeSurvey s;
    s.fat16 = max_clu >= 0x0FF7 || ctx.fat32.is_fat32;
    s.fat32 = ctx.fat32.is_fat32;
    s.cluster_bytes = static_cast<uint32_t>(ctx.dpb.Sec_Clu + 1u) * ctx.dpb.Sec_Len;
    s.clusters = max_clu >= 2 ? max_clu - 1u : 0u;
    s.kinds.assign(s.clusters, CellKind::Free);
    count_fat_cells(ctx.tbl, max_clu, s);
    std::vector<bool> claimed(static_cast<size_t>(max_clu) + 1, false);
    walk_entries(ctx, claimed, s);
    mark_owners(ctx, claimed, s);
    find_free_runs(s);
    return s;
}

std::vector<const ChainFacts*> most_fragmented_files(const VolumeSurvey& s, size_t limit) {
    std::vector<const ChainFacts*> worst;
    for (const ChainFacts& c : s.chains)
        if (!c.is_dir && c.walk.extents > 1) worst.push_back(&c);
    // Equal counts keep table order.
    std::stable_sort(worst.begin(), worst.end(),
                     [](const ChainFacts* a, const ChainFacts* b) { return a->walk.extents > b->walk.extents; });
    if (worst.size() > limit) worst.resize(limit);
    return worst;
}

}  // namespace velk
