#include "host_linux/volume_locator.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/bpb.h"

namespace velk {

bool split_drive_path(const std::string& mapping, std::string& path, uint64_t& offset,
                      bool& has_offset) {
    const size_t at = mapping.rfind("@@");
    has_offset = at != std::string::npos;
    offset = 0;
    if (!has_offset) {
        path = mapping;
        return true;
    }
    path = mapping.substr(0, at);
    const char* b = mapping.data() + at + 2;
    const char* e = mapping.data() + mapping.size();
    auto [p, ec] = std::from_chars(b, e, offset);
    return b != e && ec == std::errc() && p == e && !path.empty();
}

namespace {

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool looks_like_bpb(const uint8_t* b) {
    const uint32_t bps = static_cast<uint32_t>(b[11] | (b[12] << 8));
    const uint32_t reserved = static_cast<uint32_t>(b[14] | (b[15] << 8));
    return (b[0] == 0xEB || b[0] == 0xE9) && power_of_two(bps) && bps >= 512 && bps <= 4096 &&
           power_of_two(b[13]) && reserved >= 1 && b[16] >= 1 && b[16] <= 4;
}

// FAT12, FAT16 (below and above 32 MB, LBA) and FAT32 (CHS and LBA).
bool fat_partition_type(uint8_t t) {
    return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0E || t == 0x0B || t == 0x0C;
}

}  // namespace

Status locate_volume(BlockDevice& dev, bool has_offset, uint64_t offset, VolumeExtent& extent) {
    const uint64_t size = dev.size_bytes();
    if (has_offset) {
        if (offset >= size) {
            return Status::failed("the offset lies beyond the end of the image");
        }
        extent = {offset, size - offset};
        return {};
    }
    std::array<uint8_t, 512> sector0{};
    if (size < sector0.size() || !dev.read(0, sector0.data(), sector0.size())) {
        return Status::failed("too short to hold a boot sector");
    }
    BpbFacts facts;
    std::string bpb_why;
    // A sane volume of any kind is found here; whether the run takes its
    // kind is the drive opening's to say.
    if (read_bpb(sector0.data(), size, facts, bpb_why)) {
        extent = {0, size};
        return {};
    }
    // A boot sector that is shaped like a BPB but fails its checks is a
    // refused FAT volume, not a partition table: its boot code must never be
    // read as partition entries.
    if (!looks_like_bpb(sector0.data()) && sector0[510] == 0x55 && sector0[511] == 0xAA) {
        for (int k = 0; k < 4; ++k) {
            const uint8_t* e = sector0.data() + 0x1BE + 16 * k;
            if (!fat_partition_type(e[4])) continue;
            const uint64_t start = static_cast<uint64_t>(le32(e + 8)) * 512u;
            const uint64_t length = static_cast<uint64_t>(le32(e + 12)) * 512u;
            if (length == 0 || start == 0 || start >= size) {
                return Status::failed("the FAT partition lies outside the disk");
            }
            extent = {start, std::min(length, size - start)};
            return {};
        }
        // Neither a sane boot sector nor a table with a FAT partition: report
        // what the boot sector check found, the likelier intent.
    }
    (void)read_bpb(sector0.data(), size, facts, bpb_why);  // the refusal the drive opening gives
    return Status::failed("not a FAT volume: " + bpb_why);
}

}  // namespace velk
