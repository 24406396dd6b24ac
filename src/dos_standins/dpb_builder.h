#pragma once
// The drive parameter block as DOS builds it from a volume's boot sector
// (BPB), in the layout of the DOS version being emulated. Shared by the host
// DOS stand-in and the in-memory test drive, so both refuse the same volumes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bpb.h"
#include "platform/extended_dpb.h"
#include "platform/status.h"

namespace velk {

// Lays out the parameter block for DOS major version `dos_major`: below 4 the
// DOS 3 layout (Sec_Fat a byte at 0x0F, Sta_Dir at 0x10, 32 bytes), else the
// DOS 4+ layout (Sec_Fat a word at 0x0F, Sta_Dir at 0x11, 33 bytes).
// `volume_bytes` as for read_bpb. Drive and unit bytes are left 0 for the
// caller to fill. A failure says why DOS would not take the volume.
Status build_dpb(const uint8_t* boot, uint64_t volume_bytes, int dos_major, std::vector<uint8_t>& block);

// The layout of build_dpb for a BPB read and checked. A FAT32 volume (DOS 4
// and later only) has 0 sectors per FAT in the block, its 16-bit fields
// capped at 0xFFFF: its values are in the extended block.
Status lay_out_dpb(const BpbFacts& facts, int dos_major, std::vector<uint8_t>& block);

// The extended block (INT 21h/7302h) of a volume of any of the three kinds,
// as the DOS versions that read FAT32 fill it: free clusters unknown, the
// FAT32 fields from the BPB. A failure says why the volume is not sane.
Status build_extended_dpb(const uint8_t* boot, uint64_t volume_bytes, ExtendedDpb& params);

}  // namespace velk
