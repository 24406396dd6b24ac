#pragma once
// An in-memory drive that keeps a log of every write and flush in order,
// whether each write changed the drive, a fingerprint of the whole drive and
// a copy of the first FAT at every flush, and sectors whose writes are lost
// (reported done, the sector unchanged) as a failing disk shows them.
#include <cstring>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "support/fake_platform.h"

namespace velk::test {

class RecordingDos : public MemoryDos {
public:
    struct Op {
        char kind;  // 'w' write, 'f' flush
        uint32_t sector = 0;
        uint16_t count = 0;
        bool changes = false;  // the write's bytes differ from what the drive held
    };

    int abs_write(uint8_t drive, uint32_t s, uint16_t n, const uint8_t* buf) override {
        Op op{'w', s, n, true};
        auto it = drives.find(drive);
        if (it != drives.end()) {
            const MemoryDrive& d = it->second;
            const size_t at = static_cast<size_t>(s) * d.sector_size;
            const size_t len = static_cast<size_t>(n) * d.sector_size;
            if (at + len <= d.bytes.size()) op.changes = std::memcmp(d.bytes.data() + at, buf, len) != 0;
        }
        log.push_back(op);
        bool lost = false, refused = false;
        for (uint32_t k = s; k < s + n; ++k) {
            lost = lost || lost_write.count(k) != 0;
            refused = refused || (it != drives.end() && it->second.fail_write.count(k) != 0);
        }
        if (lost && !refused && it != drives.end() && !read_only &&
            (static_cast<uint64_t>(s) + n) * it->second.sector_size <= it->second.bytes.size()) {
            // The lost sectors are written to nothing and keep their bytes
            // (the others of the request reach the drive); the write reports
            // success.
            MemoryDrive& d = it->second;
            d.writes[s]++;
            tally("drive_writes", "drive_write_bytes", d, n);
            for (uint32_t k = 0; k < n; ++k)
                if (!lost_write.count(s + k))
                    std::memcpy(d.bytes.data() + static_cast<size_t>(s + k) * d.sector_size,
                                buf + static_cast<size_t>(k) * d.sector_size, d.sector_size);
            return 0;
        }
        return MemoryDos::abs_write(drive, s, n, buf);
    }

    void disk_reset() override {
        log.push_back({'f'});
        const std::vector<uint8_t>& bytes = drives[2].bytes;
        fingerprints.push_back(std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        fats.emplace_back(bytes.begin() + fat_first, bytes.begin() + fat_end);
        MemoryDos::disk_reset();
    }

    std::set<uint32_t> lost_write;
    // The bytes of drive C: kept at each flush (the first FAT, set by the test).
    size_t fat_first = 0, fat_end = 0;
    std::vector<Op> log;
    std::vector<size_t> fingerprints;
    std::vector<std::vector<uint8_t>> fats;
};

}  // namespace velk::test
