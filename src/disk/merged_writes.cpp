// Long requests for the write-backs (see merged_writes.h).
#include "disk/merged_writes.h"

#include <algorithm>

#include "disk/disk.h"

namespace velk {

namespace {

// A long request costs little more than a short one, but it is held in
// memory until it is sent.
constexpr uint32_t MOST_BYTES = 1u << 20;

// Under DOS 3 a request beyond sector 0xFFFF fails; a run never crosses that
// line, so each of its requests fails or succeeds as it would alone.
constexpr uint32_t SHORT_SECTORS = 0x10000;

}  // namespace

MergedWrites::MergedWrites(RunContext& ctx, uint8_t drive)
    : ctx_(ctx),
      drive_(drive),
      sector_bytes_(ctx.dpb.Sec_Len),
      most_(std::clamp<uint32_t>(MOST_BYTES / std::max<uint16_t>(1, ctx.dpb.Sec_Len), 1, 0xFFFF)) {}

void MergedWrites::put(uint32_t first, uint16_t count, const uint8_t* bytes) {
    if (count == 0) return;
    const bool continues = count_ != 0 && first == first_ + count_ && count_ + count <= most_ &&
                           (first_ < SHORT_SECTORS) == (first < SHORT_SECTORS);
    if (!continues) {
        send();
        first_ = first;
    }
    run_.insert(run_.end(), bytes, bytes + static_cast<size_t>(count) * sector_bytes_);
    count_ += count;
}

void MergedWrites::send() {
    if (count_ == 0) return;
    // After a refusal nothing more is sent: the pass is made again alone.
    if (refused_ || abs_disk_io(ctx_, OP_WRITE, drive_, first_, static_cast<uint16_t>(count_), run_.data()) != 0) {
        refused_ = true;
        unsent_.emplace_back(first_, count_);
    } else {
        ctx_.shadow.remember(first_, static_cast<uint16_t>(count_), sector_bytes_, run_.data());
    }
    run_.clear();
    count_ = 0;
}

bool MergedWrites::finish() {
    send();
    for (const auto& [first, count] : unsent_) forget_sectors(ctx_, first, count);
    return !refused_;
}

int write_joined(RunContext& ctx, uint8_t drive, const std::function<int()>& joined,
                 const std::function<int()>& alone) {
    if (ctx.capture || ctx.merging) return alone();
    MergedWrites merged(ctx, drive);
    ctx.merging = &merged;
    const int result = joined();
    ctx.merging = nullptr;
    if (merged.finish()) return result;
    return alone();
}

}  // namespace velk
