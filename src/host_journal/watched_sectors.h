#pragma once
// The sectors a run's records vouch for, and what the drive holds of them as
// the run begins: every FAT copy and the root directory; the sectors of
// every directory cluster the run loaded, as loaded; and the clusters those
// move to, not yet known (a group that writes them makes them known). A
// finish proves all of them (journal_identity.h).
#include <cstdint>
#include <functional>
#include <vector>

#include "host_journal/journal_format.h"
#include "host_journal/table_watch.h"

namespace velk {

// Reads `count` sectors from `first` into buf: 0, or -1 when they cannot be.
using SectorReader = std::function<int(uint32_t first, uint16_t count, uint8_t* buf)>;

// `tables`: the ranges before the data area (FAT copy 1 first, then the root
// directory, then the further FAT copies), taken from the run's loaded
// sectors where those hold them and read otherwise, a sector that cannot be
// read being unknown. `loaded`: the run's reads before its first write;
// those in the data area are its directories. `dest`: each cluster's planned
// place (0, or itself, when it stays). At most `most_sectors` sectors are
// followed: directories beyond them are not.
WatchedSectors watched_sectors(const std::vector<SnapshotRead>& loaded, const std::vector<SectorRange>& tables,
                               const WatchedDrive& at, const std::vector<ClusterNo>& dest, uint64_t most_sectors,
                               const SectorReader& read);

}  // namespace velk
