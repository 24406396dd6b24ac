#pragma once
// The order of a region batch's reads and writes. A region batch holds every
// move of many whole paths; since each content is read from the place where
// it was loaded, and each place is written once, the moves need not follow
// their paths: a place may be written as soon as its own content has been
// read. The schedule sweeps the places to be written in ascending order, a
// phase at a time: a phase reads what it needs (the contents it writes and
// the contents of the places it overwrites), then writes its places. Both
// sides come out sorted, so neighbours on the drive become one request.
//
// Memory is bounded: the contents held from earlier phases plus those a phase
// reads never exceed the budget. A content read because its place was
// overwritten, but bound for a place further on, is held until its phase;
// when too many are held, a phase drains them by writing them early, each
// one chasing its own destination's content, as a path does.
#include <cstdint>
#include <vector>

#include "platform/cluster_numbers.h"

namespace velk {

struct RegionMove {
    ClusterNo from;  // where the content was loaded
    ClusterNo to;    // where it goes; 0: nowhere in this batch (carried on)
};

struct RegionPhase {
    std::vector<uint32_t> reads;   // moves whose contents this phase reads, by ascending `from`
    std::vector<uint32_t> writes;  // moves this phase writes, by ascending `to`
    std::vector<uint32_t> held;    // moves whose contents are in memory after it, by ascending `from`
};

// When a phase drains: the sweep is left with too little room once more
// than this share of the budget is held.
enum class DrainAt {
    // Half the budget: the schedule of FAT12 and FAT16 runs, which their
    // journals are finished with.
    half,
    // Seven eighths: where the sweep holds a large share of the budget for
    // long, as when the directories are packed in front of every file of a
    // large volume (a forward shift of thousands of clusters), draining at
    // half the budget scatters nearly every write, while the sweep at seven
    // eighths still writes runs of hundreds of clusters.
    seven_eighths,
};

// `carried_in`: moves whose contents are in memory when the batch begins (the
// content carried over from the batch before); they are never read. A move
// with `to` 0 is only read, when its place is overwritten, and held to the
// end. `budget` is at least 4; `max_cluster` bounds every cluster number.
std::vector<RegionPhase> plan_region_phases(const std::vector<RegionMove>& moves,
                                            const std::vector<uint32_t>& carried_in, uint32_t budget,
                                            uint32_t max_cluster, DrainAt drain_at = DrainAt::half);

}  // namespace velk
