#pragma once
// FAT32's FSInfo sector: a hint of the free cluster count and of where to
// look for a free cluster. Both are hints the format lets any system set to
// unknown; a sector that does not bear its three signatures is no FSInfo
// sector and is never rewritten.
#include <cstdint>
#include <span>

namespace velk {

constexpr uint32_t kFsInfoUnknown = 0xFFFFFFFF;  // either figure: not known
constexpr size_t kFsInfoBytes = 512;             // the structure, at the front of its sector

struct FsInfo {
    uint32_t free_count = kFsInfoUnknown;  // free clusters
    uint32_t next_free = kFsInfoUnknown;   // a cluster to start the search for a free one at
};

// The figures of `sector` (its bytes; at least kFsInfoBytes), when it bears
// the lead (0x41615252 at 0), structure (0x61417272 at 484) and trail
// (0xAA550000 at 508) signatures. False otherwise, `info` untouched.
bool parse_fsinfo(std::span<const uint8_t> sector, FsInfo& info);

// Sets the figures of `sector` to `info`, every other byte kept as found.
// False, and nothing changed, when the sector is no FSInfo sector.
bool render_fsinfo(std::span<uint8_t> sector, const FsInfo& info);

}  // namespace velk
