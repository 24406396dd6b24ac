#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dos_standins/dpb_builder.h"
#include "host_linux/block_device.h"
#include "host_linux/sector_volume.h"
#include "host_linux/volume_locator.h"
#include "support/fuzz_harnesses.h"

namespace velk::test {

namespace {

// An input that begins with "@" carries the drive mapping's tail on its
// first line (up to 40 bytes, e.g. "@@32256"); the image is what follows.
void split_input(const uint8_t* data, size_t size, std::string& mapping, std::vector<uint8_t>& image) {
    mapping = "/disk.img";
    size_t image_at = 0;
    if (size > 0 && data[0] == '@') {
        const size_t limit = std::min<size_t>(size, 40);
        size_t nl = 0;
        while (nl < limit && data[nl] != '\n') ++nl;
        mapping.append(reinterpret_cast<const char*>(data), nl);
        image_at = nl < size ? nl + 1 : size;
    }
    image.assign(data + image_at, data + size);
}

// A disk of kDiskBytes whose front is the input and the rest zero, so that
// a short input still holds partitions and volumes of a real size.
constexpr uint64_t kDiskBytes = uint64_t{32} << 20;

class FrontOfDisk : public BlockDevice {
public:
    explicit FrontOfDisk(std::vector<uint8_t> front)
        : front_(std::move(front)), size_(std::max<uint64_t>(front_.size(), kDiskBytes)) {}
    uint64_t size_bytes() const override { return size_; }
    bool read(uint64_t offset, void* buf, size_t len) override {
        if (offset > size_ || len > size_ - offset) return false;
        auto* out = static_cast<uint8_t*>(buf);
        std::memset(out, 0, len);
        if (offset < front_.size())
            std::memcpy(out, front_.data() + offset, std::min<uint64_t>(len, front_.size() - offset));
        return true;
    }
    bool write(uint64_t, const void*, size_t) override { return false; }
    bool flush() override { return true; }

private:
    std::vector<uint8_t> front_;
    uint64_t size_;
};

}  // namespace

// The host's drive opening, over memory: the mapping split, the volume
// located, its boot sector read and checked, the bounded view of its
// sectors read at its edges, and the parameter block built.
int run_volume_location(const uint8_t* data, size_t size) {
    std::string mapping, path;
    std::vector<uint8_t> image;
    split_input(data, size, mapping, image);
    uint64_t offset = 0;
    bool has_offset = false;
    if (!split_drive_path(mapping, path, offset, has_offset)) return 0;
    auto dev = std::make_unique<FrontOfDisk>(std::move(image));
    VolumeExtent extent;
    if (!locate_volume(*dev, has_offset, offset, extent)) return 0;
    std::array<uint8_t, 512> boot{};
    if (extent.bytes < boot.size() || !dev->read(extent.base, boot.data(), boot.size())) return 0;
    BpbFacts facts;
    std::string why;
    if (!read_bpb(boot.data(), extent.bytes, facts, why)) return 0;
    std::vector<uint8_t> block;
    if (!build_dpb(boot.data(), extent.bytes, 6, block)) return 0;
    const uint32_t sectors = static_cast<uint32_t>(
        std::min<uint64_t>(facts.total_sectors, extent.bytes / facts.bytes_per_sector));
    BoundedVolume volume(std::move(dev), extent.base, facts.bytes_per_sector, sectors);
    std::vector<uint8_t> sector(facts.bytes_per_sector);
    for (uint32_t s : {0u, static_cast<uint32_t>(facts.reserved_sectors), facts.root_start, facts.data_start,
                       sectors - 1, sectors})
        (void)volume.read(s, 1, sector.data());
    return 1;
}

}  // namespace velk::test
