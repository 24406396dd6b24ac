#include "host_journal/watched_sectors.h"

#include <algorithm>
#include <map>
#include <set>

#include "host_journal/crc32c.h"

namespace velk {

namespace {

// The longest read made for sectors the run had not loaded.
constexpr uint16_t kReadRun = 64;
// The highest number a cluster has on any FAT volume (FAT32's 28 bits):
// a FAT32 run's directories above 0xFFFF are followed like the others.
constexpr uint64_t kMostCluster = 0x0FFFFFFF;

// Each sector the run read whole before its first write, as it first read it.
std::map<uint32_t, const uint8_t*> loaded_sectors(const std::vector<SnapshotRead>& loaded, uint16_t sector_size) {
    std::map<uint32_t, const uint8_t*> out;
    for (const SnapshotRead& r : loaded) {
        if (!r.ok || r.data.size() != size_t{r.count} * sector_size) continue;
        for (uint32_t i = 0; i < r.count; ++i) out.emplace(r.first + i, r.data.data() + size_t{i} * sector_size);
    }
    return out;
}

// The checksums of sectors [first, first + count): from the loaded ones,
// else read from the drive, a run at a time, then one by one where a run
// fails; unknown where even that fails.
class Learner {
public:
    Learner(const std::map<uint32_t, const uint8_t*>& loaded, uint16_t sector_size, const SectorReader& read)
        : loaded_(loaded), sector_size_(sector_size), read_(read) {}

    void learn(uint32_t first, uint32_t count, WatchedSectors& w) {
        for (uint32_t s = first; s - first < count;) {
            if (auto it = loaded_.find(s); it != loaded_.end()) {
                put(w, crc32c(it->second, sector_size_), false);
                ++s;
                continue;
            }
            // The sectors up to the next loaded one, or the range's end.
            uint32_t n = 1;
            while (n < kReadRun && s + n - first < count && !loaded_.count(s + n)) ++n;
            read_run(s, static_cast<uint16_t>(n), w);
            s += n;
        }
    }

private:
    void put(WatchedSectors& w, uint32_t crc, bool unknown) {
        w.crcs.push_back(unknown ? 0 : crc);
        w.unknown.push_back(unknown ? 1 : 0);
    }
    void read_run(uint32_t s, uint16_t n, WatchedSectors& w) {
        std::vector<uint8_t> buf(size_t{n} * sector_size_);
        if (read_(s, n, buf.data()) == 0) {
            for (uint16_t i = 0; i < n; ++i) put(w, crc32c(buf.data() + size_t{i} * sector_size_, sector_size_), false);
            return;
        }
        for (uint16_t i = 0; i < n; ++i) {
            const bool ok = n > 1 && read_(s + i, 1, buf.data()) == 0;
            put(w, ok ? crc32c(buf.data(), sector_size_) : 0, !ok);
        }
    }

    const std::map<uint32_t, const uint8_t*>& loaded_;
    uint16_t sector_size_;
    const SectorReader& read_;
};

// The directory clusters the run loaded, then the places they move to, as
// many as `room` sectors hold; each with whether it was loaded.
std::map<ClusterNo, bool> directory_clusters(const std::map<uint32_t, const uint8_t*>& loaded, const WatchedDrive& at,
                                             const std::vector<ClusterNo>& dest, uint64_t room) {
    std::set<ClusterNo> from;
    for (const auto& [s, bytes] : loaded)
        if (s >= at.first_data) {
            const uint64_t c = (s - at.first_data) / at.cluster_sectors + 2;
            if (c <= kMostCluster) from.insert(static_cast<ClusterNo>(c));
        }
    std::map<ClusterNo, bool> out;
    const uint64_t most = room / at.cluster_sectors;
    for (ClusterNo c : from)
        if (out.size() < most) out.emplace(c, true);
    for (ClusterNo c : from) {
        const ClusterNo to = c < dest.size() ? dest[c] : 0;
        if (to >= 2 && to != c && out.size() < most) out.emplace(to, false);
    }
    return out;
}

}  // namespace

WatchedSectors watched_sectors(const std::vector<SnapshotRead>& loaded, const std::vector<SectorRange>& tables,
                               const WatchedDrive& at, const std::vector<ClusterNo>& dest, uint64_t most_sectors,
                               const SectorReader& read) {
    const std::map<uint32_t, const uint8_t*> sectors = loaded_sectors(loaded, at.sector_size);
    Learner learner(sectors, at.sector_size, read);
    WatchedSectors w;
    for (const SectorRange& r : tables) {
        if (w.crcs.size() + r.count > most_sectors) break;
        w.ranges.push_back(r);
        learner.learn(r.first, r.count, w);
    }
    if (at.cluster_sectors == 0) return w;
    const uint64_t room = most_sectors - w.crcs.size();
    // Neighbouring clusters are one range.
    for (const auto& [c, was_loaded] : directory_clusters(sectors, at, dest, room)) {
        const uint64_t first = at.first_data + uint64_t{c - 2u} * at.cluster_sectors;
        if (first + at.cluster_sectors > UINT32_MAX) break;
        const auto s = static_cast<uint32_t>(first);
        if (!w.ranges.empty() && w.ranges.back().first >= at.first_data &&
            w.ranges.back().first + w.ranges.back().count == s)
            w.ranges.back().count += at.cluster_sectors;
        else
            w.ranges.push_back({s, at.cluster_sectors});
        if (was_loaded) {
            learner.learn(s, at.cluster_sectors, w);
            continue;
        }
        // Not read: known once a group of the run writes it.
        w.crcs.insert(w.crcs.end(), at.cluster_sectors, 0);
        w.unknown.insert(w.unknown.end(), at.cluster_sectors, 1);
    }
    return w;
}

}  // namespace velk
