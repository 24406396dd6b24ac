/*
 * Builds the working tables of a FAT volume in memory from a short description, and checks a
 * finished plan against those tables. Calls to file, dir and label only append nodes and hand back
 * their index; build then writes the chains into the FAT image and lays the nodes out as directory
 * entries. Entry numbers therefore mean something only after build. The plan itself is made
 * elsewhere on ctx, which expect_plan_invariants then reads without changing it.
 */
#include "plan/plan_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "memory/memory.h"

namespace velk::test {

// The cast keeps a negative char out of isalnum, where it would be undefined. Descriptions that
// differ only in punctuation give the same name, which gtest refuses within one suite.
std::string row_name(const std::string& what) {
    std::string s;
    for (char c : what) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

// Letters are stored as given, with no change of case. Parts that are too long are cut:
// LONGFILENAME.TEXT is stored as LONGFILE and TEX.
DirEntry make_entry(const std::string& name, uint8_t attr, uint16_t first, uint32_t size) {
    DirEntry e{};
    std::fill(e.begin(), e.begin() + 11, ' ');
    // The dot entries must skip the split below, which would take their first dot as a separator
    // and leave the name blank.
    if (name == "." || name == "..") {
        for (size_t i = 0; i < name.size(); ++i) e[i] = '.';
    } else {
        const size_t dot = name.find('.');
        const std::string base = name.substr(0, dot);
        const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
        for (size_t i = 0; i < base.size() && i < 8; ++i) e[i] = static_cast<uint8_t>(base[i]);
        for (size_t i = 0; i < ext.size() && i < 3; ++i) e[8 + i] = static_cast<uint8_t>(ext[i]);
    }
    e[11] = attr;
    set_entry_first_cluster(e, first);
    // Little-endian at offset 28: a size of 0x1234 is stored as 34 12 00 00.
    for (int k = 0; k < 4; ++k) e[static_cast<size_t>(28 + k)] = static_cast<uint8_t>(size >> (8 * k));
    return e;
}

PlanVolume::PlanVolume(uint16_t max_clu, bool owner_table) {
    ctx.dpb.Max_Clu = max_clu;
    ctx.dpb.Sec_Len = 512;
    set_fat_kind(ctx.tbl, max_clu);
    ctx.tbl.owner_present = owner_table ? 1 : 0;
}

int PlanVolume::file(const std::string& name, std::vector<uint16_t> clusters, int parent,
                     uint32_t size, uint8_t attr) {
    Node n;
    n.name = name;
    n.attr = attr;
    // Must run before the move below empties clusters. Three clusters and size 0 give 1536 bytes.
    n.size = size ? size : static_cast<uint32_t>(clusters.size()) * 512u;
    n.clusters = std::move(clusters);
    n.parent = parent;
    nodes_.push_back(n);
    return static_cast<int>(nodes_.size() - 1);
}

// The directory bit 0x10 is what makes emit_block descend into the node. The size stays 0, as FAT
// has it for directories.
int PlanVolume::dir(const std::string& name, std::vector<uint16_t> clusters, int parent) {
    Node n;
    n.name = name;
    n.attr = 0x10;
    n.clusters = std::move(clusters);
    n.parent = parent;
    nodes_.push_back(n);
    return static_cast<int>(nodes_.size() - 1);
}

// The override puts a first cluster in the entry while the node's chain stays empty, so build
// writes no FAT links for it.
int PlanVolume::label(const std::string& name, uint16_t first) {
    Node n;
    n.name = name;
    n.attr = 0x08;
    n.first_override = first;
    n.has_override = true;
    nodes_.push_back(n);
    return static_cast<int>(nodes_.size() - 1);
}

void PlanVolume::emit(int node, std::vector<DirEntry>& out) {
    Node& n = nodes_[static_cast<size_t>(node)];
    const uint16_t first = n.has_override ? n.first_override : (n.clusters.empty() ? 0 : n.clusters[0]);
    // Taken before the push, so it is the index the new entry is about to get.
    n.entry = static_cast<uint16_t>(out.size());
    out.push_back(make_entry(n.name, n.attr, first, n.size));
}

// One directory's block, then its subdirectories' blocks, depth first.
void PlanVolume::emit_block(int dir_node, std::vector<DirEntry>& out) {
    const auto start = static_cast<uint16_t>(out.size());
    uint16_t first = 0;
    if (dir_node != ROOT) {
        Node& d = nodes_[static_cast<size_t>(dir_node)];
        first = d.clusters.empty() ? 0 : d.clusters[0];
        const int parent = d.parent;
        // A ".." that leads to the root holds 0, by FAT convention. Any other parent needs at
        // least one cluster, or at(0) throws.
        const uint16_t parent_first =
            parent == ROOT ? 0 : nodes_[static_cast<size_t>(parent)].clusters.at(0);
        d.dot = start;
        out.push_back(make_entry(".", 0x10, first, 0));
        out.push_back(make_entry("..", 0x10, parent_first, 0));
    }
    // Subdirectories wait until this block is complete; descending at once would split its
    // entries, and a start and a count could no longer describe them.
    std::vector<int> subdirs;
    for (size_t k = 0; k < nodes_.size(); ++k) {
        if (nodes_[k].parent != dir_node) continue;
        emit(static_cast<int>(k), out);
        if (nodes_[k].attr & 0x10) subdirs.push_back(static_cast<int>(k));
    }
    // Recorded before the recursion makes out longer. A root of three entries, one of them a
    // directory holding one file, gives blocks starting at 0 and 3, both of length 3.
    ctx.tbl.loaded_blocks.push_back({start, static_cast<uint16_t>(out.size() - start), first});
    for (int s : subdirs) emit_block(s, out);
}

void PlanVolume::build() {
    Tables& t = ctx.tbl;
    const uint16_t max_clu = ctx.dpb.Max_Clu;
    const size_t clusters = static_cast<size_t>(max_clu) + 2;
    t.fat_img.assign(clusters, 0);
    t.back_tbl.assign(clusters, 0);
    t.dest_tbl.assign(clusters, 0);
    if (t.owner_present) t.owner_tbl.assign(clusters, 0);
    t.fat_img[0] = t.end_mark == 0xFFFF ? 0xFFF0 : 0x0FF0;  // media F0
    t.fat_img[1] = t.end_mark;
    // A chain of 5, 9, 6 sets slot 5 to 9, slot 9 to 6 and slot 6 to the end mark.
    for (const Node& n : nodes_) {
        for (size_t k = 0; k < n.clusters.size(); ++k)
            t.fat_img[n.clusters[k]] = k + 1 < n.clusters.size() ? n.clusters[k + 1] : t.end_mark;
    }
    // Order decides who wins: a bad mark replaces a chain's link, and a raw value replaces either.
    for (uint16_t c : bad_) t.fat_img[c] = t.bad_mark;
    for (auto [c, v] : raw_) t.fat_img[c] = v;

    std::vector<DirEntry> out;
    t.loaded_blocks.clear();
    emit_block(ROOT, out);
    t.dir_count = static_cast<uint16_t>(out.size());
    // At least one slot, so that a volume without entries still has a directory table of 32 bytes.
    t.dir_max = std::max<uint16_t>(t.dir_count, 1);
    ctx.store.dir_tbl.assign(static_cast<size_t>(t.dir_max) * 32, 0);
    for (size_t i = 0; i < out.size(); ++i) put_entry(ctx, static_cast<uint16_t>(i), out[i]);
    t.first_tbl.assign(t.dir_count, 0);
    t.mark_tbl.assign(t.dir_count, 0);
    t.link_tbl.assign(t.dir_count, 0);
    t.size_tbl.assign(t.dir_count, 0);
    reset();
}

// Unlike build, this does not lay the nodes out again, so it suits tests that have damaged entries
// since; a second build would overwrite that damage.
void PlanVolume::reset() {
    ctx.tbl.next_pos = 2;
    reset_tables(ctx);
}

DirEntry PlanVolume::get(uint16_t i) {
    DirEntry e{};
    get_entry(ctx, i, e);
    return e;
}

void PlanVolume::put(uint16_t i, const DirEntry& e) { put_entry(ctx, i, e); }

// Changes the stored entry only. The node keeps its clusters, so chain and dests still follow the
// chain as described.
void PlanVolume::set_first(uint16_t i, uint16_t c) {
    DirEntry e = get(i);
    set_entry_first_cluster(e, c);
    put(i, e);
}

void PlanVolume::rename(uint16_t i, const std::string& name) {
    DirEntry e = get(i);
    // Length alone picks the form: eleven characters are copied unchanged, other lengths go
    // through make_entry for padding.
    if (name.size() == 11) {
        std::copy(name.begin(), name.end(), e.begin());
    } else {
        const DirEntry named = make_entry(name, 0, 0, 0);
        std::copy(named.begin(), named.begin() + 11, e.begin());
    }
    put(i, e);
}

std::vector<uint16_t> PlanVolume::dests(int node) const {
    std::vector<uint16_t> d;
    for (uint16_t c : chain(node)) d.push_back(ctx.tbl.dest_tbl[c]);
    return d;
}

void expect_plan_invariants(const RunContext& ctx, bool high_speed) {
    const Tables& t = ctx.tbl;
    const uint32_t max_clu = ctx.dpb.Max_Clu;
    // A link to a data cluster or the exact end mark counts as in use; 0 and the bad mark do not.
    auto in_use = [&](uint16_t v) { return (v >= 2 && v <= max_clu) || v == t.end_mark; };

    std::map<uint16_t, uint16_t> taken;  // destination -> cluster
    uint32_t highest_moved = 1;
    for (uint32_t c = 2; c <= max_clu; ++c) {
        const uint16_t d = t.dest_tbl[c];
        if (in_use(t.fat_img[c])) {
            EXPECT_NE(t.back_tbl[c], 0) << "cluster " << c << " reached from no entry";
            EXPECT_NE(d, 0) << "cluster " << c << " in use without a destination";
        }
        if (d == 0) continue;
        EXPECT_TRUE(in_use(t.fat_img[c])) << "free or bad cluster " << c << " has a destination";
        EXPECT_GE(d, 2u);
        EXPECT_LE(d, max_clu);
        if (d >= 2 && d <= max_clu) {
            EXPECT_NE(t.fat_img[d], t.bad_mark) << "destination " << d << " is bad";
        }
        // emplace keeps the first owner of a destination, so a failure can name both clusters.
        auto [it, fresh] = taken.emplace(d, static_cast<uint16_t>(c));
        EXPECT_TRUE(fresh) << "destination " << d << " given to " << it->second << " and " << c;
        // A kept cluster's position is never another's destination: implied
        // by distinctness, since the kept cluster itself holds it.
        if (d != c || high_speed) highest_moved = std::max<uint32_t>(highest_moved, d);
    }

    // Below next_pos: every good position taken; in high-speed mode nothing
    // at or above it, in normal mode only fixed clusters' own.
    for (uint32_t p = 2; p <= max_clu; ++p) {
        const bool bad = t.fat_img[p] == t.bad_mark;
        const bool is_taken = taken.count(static_cast<uint16_t>(p)) != 0;
        // With next_pos 6 and cluster 4 bad, positions 2, 3 and 5 must be taken and 4 must not.
        if (p < t.next_pos) {
            EXPECT_EQ(is_taken, !bad) << "position " << p << " below next_pos " << t.next_pos;
        } else if (is_taken) {
            EXPECT_FALSE(high_speed) << "position " << p << " at or above next_pos " << t.next_pos;
            EXPECT_EQ(taken[static_cast<uint16_t>(p)], p) << "position " << p << " above next_pos";
        }
    }
    if (!taken.empty() && high_speed) {
        EXPECT_EQ(t.next_pos, highest_moved + 1);
    }
    // Position next_pos - 1 must be a real destination, so next_pos may not have run on over bad
    // clusters. At 2 nothing lies below it to check.
    if (t.next_pos > 2) {
        EXPECT_TRUE(taken.count(static_cast<uint16_t>(t.next_pos - 1)))
            << "next_pos " << t.next_pos << " is not one past a destination";
    }

    // Every owning entry placed; each chain ascends unless it stays whole.
    for (uint32_t i = 0; i < t.dir_count; ++i) {
        if (t.mark_tbl[i] & MARK_SKIP) continue;
        EXPECT_TRUE(t.mark_tbl[i] & MARK_PLACED) << "entry " << i << " not placed";
        std::vector<uint16_t> d;
        bool kept = true;
        std::set<uint16_t> seen;
        // The seen set ends the walk on a chain that loops; the range test ends it at 0 or the end
        // mark.
        for (uint16_t c = t.first_tbl[i]; c >= 2 && c <= max_clu && seen.insert(c).second; c = t.fat_img[c]) {
            d.push_back(t.dest_tbl[c]);
            kept = kept && t.dest_tbl[c] == c;
        }
        if (!kept) {
            // Both tests together demand a strict ascent, with gaps allowed: 5, 6, 9 passes and 5,
            // 5, 6 fails.
            EXPECT_TRUE(std::is_sorted(d.begin(), d.end()) &&
                        std::adjacent_find(d.begin(), d.end()) == d.end())
                << "entry " << i << " destinations do not ascend";
        }
    }
}

}  // namespace velk::test
