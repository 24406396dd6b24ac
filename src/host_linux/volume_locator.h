#pragma once
// Where a FAT volume lies in an image or device: at byte 0 (a bare volume), in
// the first primary FAT partition of an MBR (types 0x01, 0x04, 0x06, 0x0E,
// 0x0B, 0x0C), or at an explicit byte offset given as PATH@@OFFSET.
#include <cstdint>
#include <string>

#include "host_linux/block_device.h"
#include "platform/status.h"

namespace velk {

// Splits "PATH@@OFFSET". False when the offset is not a decimal byte count.
bool split_drive_path(const std::string& mapping, std::string& path, uint64_t& offset,
                      bool& has_offset);

struct VolumeExtent {
    uint64_t base = 0;   // byte offset of the volume's sector 0
    uint64_t bytes = 0;  // bytes the container gives the volume
};

// With an explicit offset the volume starts there. Otherwise sector 0 is
// taken as a boot sector when it holds a sane BPB, else as an MBR. A failure
// says why the device holds no volume there.
Status locate_volume(BlockDevice& dev, bool has_offset, uint64_t offset, VolumeExtent& extent);

}  // namespace velk
