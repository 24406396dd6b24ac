#pragma once
// Relocation: cluster transfer, entry fix-up, and the loop that follows the
// plan's paths and cycles.
#include <cstdint>
#include <functional>

#include "run_context.h"

namespace velk {

// One cluster read into `buf`, with the warnings and (under -v) the attempts
// of a one-cluster move. `content_dest` is where that content is going, for
// the "Missing data" lines. An unreadable cluster leaves 0xE5 bytes.
void read_cluster_into(RunContext& ctx, ClusterNo r, ClusterNo content_dest, uint8_t* buf);
// One cluster written from `buf`, likewise; -1 when the write failed.
int write_cluster_from(RunContext& ctx, ClusterNo w, const uint8_t* buf);

void fix_entries(RunContext& ctx, ClusterNo h);
// The entries of the chain whose head was loaded as h now name n.
void point_chain_entries(RunContext& ctx, ClusterNo h, ClusterNo n);

void relocate_all(RunContext& ctx);
// A safety checkpoint's writes of the FAT and the directories, with its
// warnings. True when both were written, and then the directories' write
// ended with a flush.
bool checkpoint_tables(RunContext& ctx);

// The links carried along a path for the content read out of the cluster
// being written: u its successor, w its predecessor (cluster numbers or
// end_mark). `valid` is false when the path ends at the failed write, so no
// content is carried on.
struct CarriedLinks {
    ClusterNo u = 0;
    ClusterNo w = 0;
    bool valid = false;
};

// Writes the content being placed to cluster s: 0, or -1 when it failed.
using ClusterWriter = std::function<int(ClusterNo s)>;

// The write of a content to cluster a failed: put it into a free cluster at
// or above next_pos instead (through `write_to`), splice it into its chain
// and mark a bad. x is the content's number as loaded (for a chain head's
// entries); carried links name a as the position of the content moved next.
void replace_cluster(RunContext& ctx, ClusterNo a, ClusterNo x, CarriedLinks& carried,
                     const ClusterWriter& write_to);

}  // namespace velk
