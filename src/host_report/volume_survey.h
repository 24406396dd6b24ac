#pragma once
// A read-only look at a loaded volume for the report: what every data
// cluster holds, every file's and directory's extents, and the free runs.
// It walks the chains itself, with its own guards, so it gives an answer
// also on a volume that the analysis refuses.
#include <cstdint>
#include <string>
#include <vector>

#include "run_context.h"

namespace velk {

// What a data cluster holds. The order is the map's precedence, lowest
// first: a cell of several clusters shows its highest kind (see
// cell_kind_of in cluster_map.h).
enum class CellKind : uint8_t {
    Free = 0,
    ContigFile,
    Directory,
    FragFile,
    Fixed,
    Lost,  // in use in the FAT, reached from no entry
    Bad,
};
inline constexpr int CELL_KIND_COUNT = 7;

// One chain walk from an entry's first cluster. A walk stops at end_mark, at
// a link that is not a data cluster, and at a cluster already claimed by an
// earlier chain (or by itself: a loop), so it ends on every FAT.
struct ChainWalk {
    uint32_t clusters = 0;  // clusters claimed by this chain
    uint32_t extents = 0;   // runs of consecutive cluster numbers
    bool sound = true;      // ended at end_mark with nothing shared
};
// `claimed` has Max_Clu + 1 elements; the walk sets those it takes.
ChainWalk walk_chain(const std::vector<ClusterNo>& fat_img, ClusterNo first, ClusterNo max_clu,
                     ClusterNo end_mark, std::vector<bool>& claimed);

struct ChainFacts {
    EntryNo entry = 0;
    std::string path;  // "DIR/NAME.EXT", long names where they exist, for the text
    std::string json_path;   // the same with the short names' bytes as they are
    std::string short_path;  // 8.3 names only, bytes as they are
    bool is_dir = false;
    bool fixed = false;  // matches an -f pattern
    ChainWalk walk;
};

struct VolumeSurvey {
    bool fat16 = false;
    bool fat32 = false;  // fat16 is true too: its table is at least as wide

    // "FAT12", "FAT16" or "FAT32".
    const char* fat_kind() const { return fat32 ? "FAT32" : fat16 ? "FAT16" : "FAT12"; }
    uint32_t cluster_bytes = 0;
    uint32_t clusters = 0;  // data clusters, 2..Max_Clu
    uint32_t used = 0;      // FAT value neither 0 nor bad_mark
    uint32_t free = 0;
    uint32_t bad = 0;
    std::string label;  // the root's volume label entry, trimmed; may be empty
    std::string label_bytes;  // the same with its bytes as they are (for JSON)

    std::vector<ChainFacts> chains;  // entries that own a chain, table order
    uint32_t files = 0, dirs = 0;
    uint32_t frag_files = 0, frag_dirs = 0;
    uint32_t extents = 0;  // files and directories together
    uint32_t lost = 0;     // in use but reached from no entry

    struct FreeRun {
        uint32_t first = 0;   // cluster number
        uint32_t length = 0;  // clusters
    };
    uint32_t free_extents = 0;  // free_runs.size()
    uint32_t largest_free = 0;
    std::vector<FreeRun> free_runs;  // ascending

    // kinds[c - 2] for every data cluster c.
    std::vector<CellKind> kinds;
};

// Reads fat_img, the entry store, the drive parameters and the -f patterns.
VolumeSurvey survey_volume(RunContext& ctx);

// The files of more than one extent, most extents first (equal counts in
// table order), at most `limit` of them; they point into s.chains.
std::vector<const ChainFacts*> most_fragmented_files(const VolumeSurvey& s, size_t limit);

// Entry paths in load order: the loader stores the root's block, then each
// subdirectory's block as it enters it, depth first, so the blocks after the
// root match the subdirectories in that same order. Entries that are not
// named (".", "..", deleted) get their directory's path plus their own name.
std::vector<std::string> entry_paths(RunContext& ctx);

// Every entry's path three ways (see ChainFacts): components are long names
// where the slots before the entry spell one, else 8.3 names.
struct EntryPaths {
    std::vector<std::string> text, json, short_only;
};
EntryPaths entry_names(RunContext& ctx);

// The entry's 8.3 name as NAME.EXT (no dot without an extension); bytes
// that are not printable ASCII are '?'.
std::string short_name(const DirEntry& e);
// The same with every byte as it is (0x05 standing for 0xE5 undone).
std::string short_name_bytes(const DirEntry& e);

// The fixed-file pattern test: the first matching -f pattern decides.
bool matches_fix_list(RunContext& ctx, const DirEntry& e);

}  // namespace velk
