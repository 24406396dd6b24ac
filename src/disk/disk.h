#pragma once
// Disk access: the DOS service layer (the only code that reaches the drive),
// drive parameters, FAT image load and store, directory tree load and
// write-back.
#include <cstdint>

#include "run_context.h"

namespace velk {

inline constexpr int OP_READ = 0x25;
inline constexpr int OP_WRITE = 0x26;

int dos_major_version(RunContext& ctx);
void disk_reset(RunContext& ctx);
// op 0x25 reads, 0x26 writes; 0 or -1. Under DOS 3 a sector number above
// 16 bits fails rather than being cut.
int abs_disk_io(RunContext& ctx, int op, uint8_t drive, uint32_t first_sector, uint16_t count,
                uint8_t* buffer);
// One write of `count` sectors from `piece_count` pieces of `piece_bytes`
// each, with the limits of abs_disk_io.
int abs_disk_write_pieces(RunContext& ctx, uint8_t drive, uint32_t first_sector, uint16_t count,
                          const uint8_t* const* pieces, size_t piece_count, size_t piece_bytes);
// A read that bypasses the host's cache, for read-back verification; 0 or -1
// with the same limits as abs_disk_io.
int abs_disk_read_uncached(RunContext& ctx, uint8_t drive, uint32_t first_sector, uint16_t count,
                           uint8_t* buffer);

// Clears `count` sectors so they read as zeros (holes where the host can
// punch them); 0 or -1, with the DOS 3 limit of abs_disk_io on every sector
// of the span.
int abs_disk_discard(RunContext& ctx, uint8_t drive, uint32_t first_sector, uint32_t count);

// A write of the FAT or directory sectors that leaves the request out when
// the drive shadow says the drive holds these very bytes already, else the
// same request as abs_disk_io. The shadow learns the bytes of a successful
// write and forgets the span of a failed one, so a sector the drive refuses
// is never known and is tried again at every write-back. 0 or -1.
int write_unless_held(RunContext& ctx, uint8_t drive, uint32_t first_sector, uint16_t count,
                      uint8_t* buffer);
// Every write through the door (abs_disk_io and its kin) forgets its span by
// itself; these are for what the shadow learnt of sectors that never went
// out (a gathered checkpoint's, overwritten before they were sent).
void forget_sectors(RunContext& ctx, uint32_t first_sector, uint32_t count);
// Drops all the shadow knows: the next write-back rewrites everything (for a
// run taken up again from elsewhere, whose drive may hold anything).
void invalidate_drive_shadow(RunContext& ctx);

// First sector of cluster c, 32-bit. On FAT12 and FAT16, c - 2 is taken as
// an unsigned 16-bit value (a wrap kept on purpose, for c below 2).
inline uint32_t cluster_sector(const DriveParams& d, ClusterNo c) {
    const uint32_t rel = wide_clusters(d) ? c - 2 : static_cast<uint16_t>(c - 2);
    return rel * (d.Sec_Clu + 1u) + d.Sta_Dat;
}

int read_drive_params(RunContext& ctx, uint8_t drive, DriveParams& params);

// 0 for FAT12, 1 for FAT16, 2 for FAT32 (disk/fat32_table.h), -1 on a read
// failure.
int load_fat(RunContext& ctx, uint8_t drive);
// How the FAT and directory writes reach the drive: each request on its
// own, or joined into long requests where their sectors continue each other
// (the final write-back; disk/merged_writes.h), with the same bytes, results
// and flushes.
enum class TableRequests { alone, joined };

// 0, or -1 when a sector of copy 1 cannot be written. With reset_after (the
// default) a successful store ends with a disk reset; a checkpoint leaves it
// to the directories' write that follows, which ends with one.
int store_fat(RunContext& ctx, uint8_t drive, bool reset_after = true,
              TableRequests requests = TableRequests::alone);

class CountedDirs;

// `counted`: the clusters the count kept (disk/counted_dirs.h), taken from
// it instead of being read again; null: every cluster is read.
int load_all_dirs(RunContext& ctx, CountedDirs* counted = nullptr);
// First cluster 0 names the root.
int load_dir(RunContext& ctx, ClusterNo first_cluster, CountedDirs* counted = nullptr);
int read_dir_entries(RunContext& ctx, uint8_t drive, ClusterNo first_cluster, uint32_t& count);
// The live entries of the whole tree, counted as the load stores them but
// without a limit and without storing them. False when a directory cannot
// be read or the tree is not sound (the load fails there too). With `keep`,
// the clusters of chain directories read are kept there for the load.
bool count_dir_entries(RunContext& ctx, uint64_t& total, CountedDirs* keep = nullptr);
ClusterNo next_cluster(ClusterNo c, ClusterNo highest, const std::vector<ClusterNo>& fat_img);

// A FAT32 root directory is a chain the boot sector names. The load stores
// this stand-in for it as entry 0 (a directory named "\" whose first
// cluster is the root's), so that the analysis, the plan and the fix-up
// treat the root as the directory it is; it is never written to the drive.
DirEntry root_stand_in(ClusterNo root);
// Writes `root` as RootClus into the boot sector and its backup (BPB
// BkBootSec, inside the reserved sectors, when it bears the boot
// signature), through the write-back's path, when it differs from
// `loaded_root`. 0, or -1 when a sector could not be read or written or
// sector 0 is no boot sector.
int write_root_pointer(RunContext& ctx, uint8_t drive, ClusterNo root, ClusterNo loaded_root);

// Returns 0 when every directory was written, -1 when any write failed.
int write_all_dirs(RunContext& ctx, TableRequests requests = TableRequests::alone);
// With reset_after (the default) a successful write ends with a disk reset;
// write_all_dirs makes one reset for the whole tree instead.
int write_dir(RunContext& ctx, uint8_t drive, ClusterNo first_cluster, uint32_t n,
              EntryNo block_start, bool reset_after = true);

}  // namespace velk
