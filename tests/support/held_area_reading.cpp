/*
 * Takes one fuzz input apart into a flags byte, a record frame and held area bytes, and resolves
 * the record against a journal file kept in memory. Input that does not decode or resolve returns
 * 0. Once it resolves, the harness writes a following phase into the same area and reads it back,
 * and any mismatch traps so that the fuzzer reports it.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "host_journal/held_area.h"
#include "host_journal/journal_fit.h"
#include "support/fuzz_harnesses.h"

namespace velk::test {

namespace {

// The journal whose held area the input holds.
constexpr uint64_t kNonce = 0x1122334455667788ull;
constexpr uint64_t kSlotBase = 4096;
constexpr uint64_t kSlotSize = 1u << 16;

// A journal file in memory.
class BytesJournalFile : public JournalFile {
public:
    explicit BytesJournalFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool read(uint64_t offset, void* buf, size_t len) override {
        // Comparing `len` with what remains avoids the overflow that `offset + len` could have
        // with an offset taken from the input.
        if (offset > bytes_.size() || len > bytes_.size() - offset) return false;
        if (len) std::memcpy(buf, bytes_.data() + offset, len);
        return true;
    }
    bool write(uint64_t offset, const void* buf, size_t len) override {
        // A write past the end grows the file, and any gap reads as zeros.
        if (offset + len > bytes_.size()) bytes_.resize(offset + len);
        if (len) std::memcpy(bytes_.data() + offset, buf, len);
        return true;
    }
    bool truncate(uint64_t len) override {
        bytes_.resize(len);
        return true;
    }
    bool flush() override { return true; }
    uint64_t size() override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

int run_held_area(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t flags = data[0];
    // The stated length is cut to what the input holds: 1000 stated in a 20-byte input gives a
    // 15-byte frame and an empty area.
    const size_t frame_len = std::min<size_t>(le32(data + 1), size - 5);
    const std::vector<uint8_t> frame(data + 5, data + 5 + frame_len);
    JournalRecord rec;
    // A record without held or destination references has nothing to resolve.
    if (!decode_record(frame, rec) || (rec.held_at.empty() && rec.dest_at.empty())) return 0;
    JournalHeader h;
    h.nonce = kNonce;
    h.slot_base = kSlotBase;
    h.slot_size = kSlotSize;
    const uint64_t base = held_area_base(h);
    const size_t area_bytes = size - 5 - frame_len;
    // Everything before `base` stays zero; the input fills only the held area.
    std::vector<uint8_t> file(static_cast<size_t>(base) + area_bytes, 0);
    if (area_bytes > 0) std::memcpy(file.data() + base, data + 5 + frame_len, area_bytes);
    BytesJournalFile f(std::move(file));
    if (!resolve_held(f, h, rec)) return 0;
    const size_t cluster = rec.cluster_bytes;
    // Contents lie with the destination clusters first and the held ones after them, one cluster
    // each; the pointers built below rely on that order.
    if (rec.contents.size() != (rec.dest.size() + rec.held.size()) * cluster) __builtin_trap();
    if (rec.held.empty()) return 1;

    // A finish goes on from that record: the next phase keeps some of its
    // held contents, frames one more, and must read back as it wrote.
    HeldArea area;
    area.place(base, kNonce);
    area.adopt(rec);
    // The low three bits drop up to seven clusters from the end: with five held, flags 2 keeps
    // three and flags 7 keeps none.
    const size_t keep = rec.held.size() - std::min<size_t>(rec.held.size(), flags & 7);
    std::vector<ClusterNo> held(rec.held.begin(), rec.held.begin() + static_cast<std::ptrdiff_t>(keep));
    std::vector<const uint8_t*> contents;
    // These pointers reach into `rec.contents`, so `rec` must stay unchanged until the final
    // comparison.
    for (size_t k = 0; k < keep; ++k) contents.push_back(rec.contents.data() + (rec.dest.size() + k) * cluster);
    const std::vector<uint8_t> added(cluster, static_cast<uint8_t>(flags));
    held.push_back(rec.held.back() + 1);
    contents.push_back(added.data());
    JournalRecord next;
    next.cluster_bytes = rec.cluster_bytes;
    next.held = held;
    uint64_t bytes = 0, end = 0;
    // Bit 3 chooses between the step after the record's own and the same step again.
    const uint32_t batch = flags & 8 ? rec.key.steps + 1 : rec.key.steps;
    if (!area.prepare(batch, rec.cluster_bytes, held, contents, next.held_at) || !area.write_new(f, bytes, end))
        __builtin_trap();
    if (!resolve_held(f, h, next)) __builtin_trap();
    // `next` has no destination clusters, so its held contents start at offset 0.
    for (size_t k = 0; k < held.size(); ++k)
        if (std::memcmp(next.contents.data() + k * cluster, contents[k], cluster) != 0) __builtin_trap();
    return 1;
}

}  // namespace velk::test
