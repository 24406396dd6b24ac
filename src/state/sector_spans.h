#pragma once
// A set of sector numbers kept as disjoint spans, for long runs of sectors
// that share one property (the drive shadow's sectors known to hold zeros):
// a span costs the same however many sectors it covers.
#include <cstdint>
#include <map>

namespace velk {

class SectorSpans {
public:
    // [first, first + count) joins the set.
    void add(uint32_t first, uint32_t count);
    // [first, first + count) leaves it.
    void remove(uint32_t first, uint32_t count);
    bool contains(uint32_t s) const;
    // Sectors in the set.
    uint64_t size() const;
    bool empty() const { return spans_.empty(); }
    void clear() { spans_.clear(); }

private:
    // First sector -> one past the last (64 bits: a span may end at 2^32).
    std::map<uint32_t, uint64_t> spans_;
};

}  // namespace velk
