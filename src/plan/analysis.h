#pragma once
// Pieces shared by the two analysis modes: the failure exit, the progress
// bar, the pattern test, the owner lookup and the directory-block check.
#include <cstdint>
#include <string>
#include <vector>

#include "run_context.h"

namespace velk {

// The failure exit: analysis_msgs[k] with its arguments to standard output,
// one newline to standard error (ending the progress line). Always -1.
int fail_analysis(RunContext& ctx, int k, unsigned a = 0, unsigned b = 0);

// The progress bar of the analysis. The run sequence has drawn the header;
// each mark overwrites one underscore.
class Progress {
public:
    explicit Progress(RunContext& ctx);
    void mark();
    // Step s = ceiling(total / d), d = bar_width / 2 - 1; 0 when total is 0.
    // Counted wide: a FAT12 or FAT16 run's totals and counts stay below
    // 0x10000, where the DOS program's 16-bit figures give the same marks.
    uint32_t step_for(uint32_t total) const;
    // A mark when `count` is a multiple of `step`; a step of 0 prints none,
    // so no division by it is ever made.
    void mark_every(uint32_t count, uint32_t step);
    // One mark, then marks up to bar_width, then the newline.
    void close();
    uint16_t marks() const { return marks_; }

private:
    RunContext& ctx_;
    uint16_t marks_ = 0;
};

// The first pattern of `list` that matches the entry decides: an attribute
// pattern ("\" and a mask) by mask, a name pattern by match_name on name_buf.
bool pattern_test(RunContext& ctx, const DirEntry& record, const std::vector<std::string>& list);

// The entry that owns chain head h: owner_tbl[h] with the owner table,
// otherwise the first entry that owns a chain (no MARK_SKIP) whose first_tbl
// element is h. False when there is none. Without the owner table the answer
// comes from the run's first-cluster index, built on first use.
bool find_owner(RunContext& ctx, ClusterNo h, EntryNo& owner);

// Entry i is a FAT32 root's stand-in (entry 0): a directory that no later
// "." entry names, since first-level ".." entries name cluster 0 there.
inline bool is_root_stand_in(const RunContext& ctx, EntryNo i) { return ctx.fat32.is_fat32 && i == 0; }

// True when cutting the entry table at "." entries, as the directory
// write-back does, gives back exactly the blocks the loader recorded.
bool blocks_match_load(RunContext& ctx);

// Shift-JIS (code page 932) lead byte.
inline bool is_sjis_lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace velk
