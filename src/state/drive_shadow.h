#pragma once
// What the drive holds of the sectors velk writes itself (FAT copies and
// directories), as far as velk knows it: the bytes of each sector as last
// written successfully. A write-back consults it to leave out requests whose
// bytes the drive already holds. It is host memory only and never changes a
// byte the drive receives: a sector it does not know is written as always.
// Sectors of zeros (a FAT's free entries) are kept as spans, not as bytes,
// and may be learnt from a read as well (remember_zeros).
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/cluster_numbers.h"
#include "state/sector_capture.h"
#include "state/sector_spans.h"

namespace velk {

class DriveShadow {
public:
    // True when every sector of the span is known and holds exactly `bytes`
    // (count * sector_bytes of them). Always false while disabled.
    bool holds(uint32_t first, uint16_t count, uint16_t sector_bytes, const uint8_t* bytes) const;
    // The span was written successfully with `bytes`.
    void remember(uint32_t first, uint16_t count, uint16_t sector_bytes, const uint8_t* bytes);
    // The span was read and holds zeros, every byte. Learnt also after
    // stop_learning (spans cost next to nothing), not while rendering.
    void remember_zeros(uint32_t first, uint32_t count, uint16_t sector_bytes);
    // Something else went to these sectors, or a write may have left them
    // half done: they are unknown again.
    void forget(uint32_t first, uint32_t count);
    // True when every sector of the span is known, whatever its bytes.
    bool knows(uint32_t first, uint32_t count) const;
    // Everything unknown: the next write-back writes every sector.
    void invalidate() {
        sectors_.clear();
        zeros_.clear();
    }
    // A disabled shadow knows nothing and learns nothing, so every write-back
    // is a full rewrite (the reference the cheap one is measured against).
    void set_enabled(bool enabled);
    bool enabled() const { return enabled_; }
    size_t known_sectors() const { return sectors_.size() + static_cast<size_t>(zeros_.size()); }
    // While a write-back is rendered into `over` and not sent (the journal's
    // view of the tables after it), what it renders counts as held on top of
    // what the shadow knows, and the shadow learns nothing: the write-back
    // that follows sends what it would have. Null ends it.
    void render_over(const SectorCapture* over) { over_ = over; }
    // From the final write-back on nothing asks what the drive holds: the
    // shadow is still consulted and still forgets, but learns nothing more
    // (on a FAT32 card that would be every FAT copy and directory again).
    void stop_learning() { learning_ = false; }

private:
    // The bytes of sector s as the rendering holds it or the shadow knows it.
    const std::vector<uint8_t>* known(uint32_t s) const;

    // The bytes kept of the span, dropped (its zeros stay).
    void forget_bytes(uint32_t first, uint32_t count);
    // Zeros of the sector size they were learnt in.
    void learn_zeros(uint32_t first, uint32_t count, uint16_t sector_bytes);

    std::map<uint32_t, std::vector<uint8_t>> sectors_;
    // Sectors known to hold zeros, none of them in sectors_.
    SectorSpans zeros_;
    std::vector<uint8_t> zero_sector_;
    const SectorCapture* over_ = nullptr;
    bool enabled_ = true;
    bool learning_ = true;
};

// What the last directory write-back found, so that the next one can pass
// over a directory that cannot have changed without reading its entries
// again: the entry store's changes since (marked by put_entry), the first
// byte of every entry (where the store is cut into directories), and for
// each directory written whole and successfully the clusters it went to.
struct DirWriteMemo {
    std::vector<uint8_t> changed;      // per entry; not the table's size: nothing read yet
    std::vector<uint8_t> first_bytes;  // per entry, as last read
    std::map<EntryNo, std::vector<ClusterNo>> written;  // block start -> clusters (root: none)
    void clear() {
        changed.clear();
        first_bytes.clear();
        written.clear();
    }
};

}  // namespace velk
