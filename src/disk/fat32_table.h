#pragma once
// FAT32's table between the drive and fat_img: 28-bit entries, their top
// four bits kept as found, the copies the extended flags say are in use,
// and the FSInfo sector's figures brought up to date with every store.
#include <cstdint>

#include "disk/disk.h"
#include "disk/fsinfo.h"

namespace velk {

// Reads the copy in use (the first, or the active one with mirroring off)
// into fat_img, any end mark (0x0FFFFFF8 to 0x0FFFFFFF) as end_mark; keeps
// the top four bits of the entries when any is set, the end marks found
// other than 0x0FFFFFFF, the bytes behind the last entry, and the FSInfo sector when it bears its
// signatures. 2, or -1 when a sector cannot be read.
int load_fat32(RunContext& ctx, uint8_t drive);

// store_fat for a FAT32 drive: every copy with mirroring on, the active one
// alone with it off, then the FSInfo sector (when one was loaded). The copy
// that counts is the first, or the active one.
int store_fat32(RunContext& ctx, uint8_t drive, bool reset_after, TableRequests requests);

// The FSInfo figures of fat_img: the free clusters and the first of them
// (kFsInfoUnknown when none is free).
FsInfo fsinfo_of(const RunContext& ctx);

}  // namespace velk
