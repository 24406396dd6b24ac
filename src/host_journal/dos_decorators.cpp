/*
 * Answers sector reads from memory once they have been captured from a real drive. The recorder
 * forwards each call first, then stores the outcome; the parameter block calls set the sector size
 * and duplicate handling it uses, so they must precede the reads they affect. The replaying side
 * looks requests up by first sector and count, and falls back to the inner drive.
 */
#include "host_journal/dos_decorators.h"

#include <cstring>

namespace velk {

int ReadRecorder::abs_read(uint8_t drive, uint32_t first, uint16_t count, uint8_t* buf) {
    const int rc = inner_.abs_read(drive, first, count, buf);
    // The set is touched only when once_ is set; a repeat is then dropped even if the first
    // attempt failed.
    if (recording_ && (!once_ || asked_.emplace(first, count).second)) {
        SnapshotRead r{first, count, rc == 0, {}};
        if (rc == 0) r.data.assign(buf, buf + static_cast<size_t>(count) * sector_size_);
        reads_.push_back(std::move(r));
    }
    return rc;
}

bool ReadRecorder::get_dpb(uint8_t drive, std::vector<uint8_t>& block) {
    const bool ok = inner_.get_dpb(drive, block);
    // Bytes 2 and 3 of the block, in both the DOS 3 and the DOS 4 layout.
    if (ok && block.size() >= 4) sector_size_ = static_cast<uint16_t>(block[2] | block[3] << 8);
    return ok;
}

bool ReadRecorder::get_extended_dpb(uint8_t drive, ExtendedDpb& params) {
    const bool ok = inner_.get_extended_dpb(drive, params);
    if (ok && params.fat32()) once_ = true;
    return ok;
}

// The map points into `snapshot`, which must outlive this object unchanged; emplace ignores later
// duplicates.
SnapshotDos::SnapshotDos(DosServices& inner, const std::vector<SnapshotRead>& snapshot, uint16_t sector_size,
                         uint32_t loaded_root)
    : ForwardingDos(inner), sector_size_(sector_size), loaded_root_(loaded_root) {
    // The first answer to each request is the one the run planned from.
    for (const SnapshotRead& r : snapshot) by_request_.emplace(std::make_pair(r.first, r.count), &r);
}

int SnapshotDos::abs_read(uint8_t drive, uint32_t first, uint16_t count, uint8_t* buf) {
    if (serving_) {
        // Only an exact pair matches: a stored read of 4 sectors does not serve a request for 1 of
        // them.
        auto it = by_request_.find({first, count});
        if (it != by_request_.end()) {
            const SnapshotRead& r = *it->second;
            if (!r.ok) return -1;
            if (r.data.size() == static_cast<size_t>(count) * sector_size_) {
                std::memcpy(buf, r.data.data(), r.data.size());
                return 0;
            }
        }
    }
    return inner_.abs_read(drive, first, count, buf);
}

bool SnapshotDos::get_extended_dpb(uint8_t drive, ExtendedDpb& params) {
    if (!inner_.get_extended_dpb(drive, params)) return false;
    if (serving_ && loaded_root_ != 0 && params.fat32()) params.root_cluster = loaded_root_;
    return true;
}

}  // namespace velk
