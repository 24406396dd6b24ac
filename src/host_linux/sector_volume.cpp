/*
 * Carries sector requests to a byte-addressed device and can inject faults on the way for testing.
 * BoundedVolume checks a request against its bounds, turns sectors into byte offsets from its base
 * and calls the device. SectorVolume supplies fallbacks for gathered writes and discards, both
 * built on plain write. FaultyVolume wraps another volume and consults the SectorSet lists of its
 * plan before, or for flaky reads after, passing a request on. Requests return 0 on success and -1
 * on failure.
 */
#include "host_linux/sector_volume.h"

#include <algorithm>
#include <charconv>
#include <csignal>

#include "platform/gathered_pieces.h"

namespace velk {

int BoundedVolume::read(uint32_t first, uint16_t count, uint8_t* buf) {
    if (!inside(first, count)) return -1;
    // The product is formed in 64 bits: sector 8388608 of 512 bytes starts at 4294967296, which
    // would wrap to 0 in 32 bits.
    const uint64_t at = base_ + static_cast<uint64_t>(first) * sector_size_;
    return dev_->read(at, buf, static_cast<size_t>(count) * sector_size_) ? 0 : -1;
}

// Same bounds and offsets as read; only the device call differs, so a verification can ask for the
// data past the cache.
int BoundedVolume::read_uncached(uint32_t first, uint16_t count, uint8_t* buf) {
    if (!inside(first, count)) return -1;
    const uint64_t at = base_ + static_cast<uint64_t>(first) * sector_size_;
    return dev_->read_uncached(at, buf, static_cast<size_t>(count) * sector_size_) ? 0 : -1;
}

int BoundedVolume::write(uint32_t first, uint16_t count, const uint8_t* buf) {
    if (!inside(first, count)) return -1;
    const uint64_t at = base_ + static_cast<uint64_t>(first) * sector_size_;
    return dev_->write(at, buf, static_cast<size_t>(count) * sector_size_) ? 0 : -1;
}

int BoundedVolume::write_pieces(uint32_t first, uint16_t count, const uint8_t* const* pieces, size_t piece_count,
                                size_t piece_bytes) {
    // The pieces must fill the sectors exactly: 8 sectors of 512 bytes match 4 pieces of 1024, and
    // any other total is refused before the device is touched.
    if (!inside(first, count) || piece_count * piece_bytes != static_cast<size_t>(count) * sector_size_) return -1;
    const uint64_t at = base_ + static_cast<uint64_t>(first) * sector_size_;
    return dev_->write_pieces(at, pieces, piece_count, piece_bytes) ? 0 : -1;
}

// Fallback that joins the pieces in one buffer and hands them to write as a single request, at the
// price of a copy.
int SectorVolume::write_pieces(uint32_t first, uint16_t count, const uint8_t* const* pieces, size_t piece_count,
                               size_t piece_bytes) {
    if (piece_count * piece_bytes != static_cast<size_t>(count) * sector_size()) return -1;
    return write(first, count, gathered_pieces(pieces, piece_count, piece_bytes).data());
}

// Fallback that writes zeros, at most 64 sectors at a time to keep the buffer small: 150 sectors
// go out as 64, 64 and 22. A failure part way leaves the earlier chunks zeroed.
int SectorVolume::discard(uint32_t first, uint32_t count) {
    if (static_cast<uint64_t>(first) + count > sector_count()) return -1;
    constexpr uint32_t chunk = 64;
    const std::vector<uint8_t> zeros(static_cast<size_t>(chunk) * sector_size(), 0);
    while (count > 0) {
        const auto n = static_cast<uint16_t>(std::min(count, chunk));
        if (write(first, n, zeros.data()) != 0) return -1;
        first += n;
        count -= n;
    }
    return 0;
}

int BoundedVolume::discard(uint32_t first, uint32_t count) {
    if (!inside(first, count)) return -1;
    const uint64_t at = base_ + static_cast<uint64_t>(first) * sector_size_;
    const uint64_t len = static_cast<uint64_t>(count) * sector_size_;
    if (dev_->punch_hole(at, len)) return 0;
    // The device cannot punch (a file system without holes, a device without
    // zeroing, an unaligned partition): the same zeros, written.
    return SectorVolume::discard(first, count);
}

namespace {

// The whole text must be a number that fits 32 bits: "12x", "-5" and "4294967296" are all refused.
bool parse_number(std::string_view text, uint32_t& v) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && p == text.data() + text.size();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Replaces the set with the listed sectors and inclusive ranges: "5, 10-20" gives 5-5 and 10-20.
// Empty items are skipped, so an empty text is a valid empty set. One bad item, such as "20-10",
// empties the set and fails the whole parse.
bool SectorSet::parse(const std::string& text) {
    ranges_.clear();
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty()) continue;
        uint32_t a = 0, b = 0;
        size_t dash = item.find('-');
        bool ok = dash == std::string_view::npos
                      ? parse_number(item, a) && (b = a, true)
                      : parse_number(trim(item.substr(0, dash)), a) &&
                            parse_number(trim(item.substr(dash + 1)), b) && a <= b;
        if (!ok) {
            ranges_.clear();
            return false;
        }
        ranges_.emplace_back(a, b);
    }
    return true;
}

bool SectorSet::touches(uint32_t first, uint16_t count) const {
    // Without this check a count of 0 at sector 0 would make `last` wrap to the largest value and
    // match every range.
    if (count == 0) return false;
    // Summed in 64 bits so that a request near the top of the 32-bit range does not wrap. Sectors
    // 18 to 22 touch the range 10-20, since 10 <= 22 and 18 <= 20.
    const uint64_t last = static_cast<uint64_t>(first) + count - 1;
    for (const auto& [a, b] : ranges_)
        if (a <= last && first <= b) return true;
    return false;
}

// The same test for discard, whose count may exceed 16 bits.
bool SectorSet::touches_span(uint32_t first, uint32_t count) const {
    if (count == 0) return false;
    const uint64_t last = static_cast<uint64_t>(first) + count - 1;
    for (const auto& [a, b] : ranges_)
        if (a <= last && first <= b) return true;
    return false;
}

int FaultyVolume::read(uint32_t first, uint16_t count, uint8_t* buf) {
    return read_faulty(false, first, count, buf);
}

// A verification read meets the same faults as any other read.
int FaultyVolume::read_uncached(uint32_t first, uint16_t count, uint8_t* buf) {
    return read_faulty(true, first, count, buf);
}

int FaultyVolume::read_faulty(bool uncached, uint32_t first, uint16_t count, uint8_t* buf) {
    // One listed sector fails the whole request, and the buffer is left untouched.
    if (plan_.fail_read.touches(first, count)) return -1;
    if ((uncached ? inner_->read_uncached(first, count, buf) : inner_->read(first, count, buf)) != 0)
        return -1;
    if (plan_.flaky_read.touches(first, count)) {
        // A fresh pattern on every read, so two reads of a flaky sector never
        // agree with each other nor with the medium.
        ++flaky_round_;
        const uint16_t size = sector_size();
        for (uint16_t k = 0; k < count; ++k) {
            if (!plan_.flaky_read.contains(first + k)) continue;
            // Each byte is XORed with an odd mask, so at least its lowest bit changes and no byte
            // keeps its value. In round 1 the first mask is 90 + 31 = 121.
            uint8_t* p = buf + static_cast<size_t>(k) * size;
            for (uint16_t j = 0; j < size; ++j)
                p[j] ^= static_cast<uint8_t>(0x5A + flaky_round_ * 31u + j * 7u) | 1u;
        }
    }
    return 0;
}

// Parses texts such as "3:TERM" into a write number and a signal. The outputs are set only on
// success.
bool parse_raise_at(const std::string& text, uint64_t& at, int& signal) {
    const size_t colon = text.find(':');
    // At most 18 digits are allowed, which keeps the sum below from overflowing 64 bits.
    if (colon == std::string::npos || colon == 0 || colon > 18) return false;
    uint64_t n = 0;
    for (size_t i = 0; i < colon; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    const std::string name = text.substr(colon + 1);
    const int sig = name == "INT" ? SIGINT : name == "TERM" ? SIGTERM : name == "HUP" ? SIGHUP : 0;
    // Zero is refused because a `signal_at` of 0 means no signal in FaultyVolume::write.
    if (n == 0 || sig == 0) return false;
    at = n;
    signal = sig;
    return true;
}

int FaultyVolume::write(uint32_t first, uint16_t count, const uint8_t* buf) {
    // The signal is raised before the chosen write reaches the inner volume. Writes are counted
    // only while a signal is planned, and those that fail below count too.
    if (plan_.signal_at != 0 && ++writes_ == plan_.signal_at) raise(plan_.signal);
    if (plan_.fail_write.touches(first, count)) return -1;
    // Bounds still apply to a lost write: out of the volume is a failure.
    if (static_cast<uint64_t>(first) + count > sector_count()) return -1;
    if (!plan_.lost_write.touches(first, count)) return inner_->write(first, count, buf);
    // A medium loses sectors, not requests: the others of the write reach it,
    // so a lost sector costs the same however the writes around it are joined.
    const uint16_t size = sector_size();
    // Passes on each run of sectors between lost ones: with sector 103 lost, a write of 100 to 107
    // becomes 100 to 102 and 104 to 107. If all are lost, nothing is written and the result is
    // still success.
    for (uint16_t k = 0; k < count;) {
        if (plan_.lost_write.contains(first + k)) {
            ++k;
            continue;
        }
        uint16_t n = 1;
        while (k + n < count && !plan_.lost_write.contains(first + k + n)) ++n;
        if (inner_->write(first + k, n, buf + static_cast<size_t>(k) * size) != 0) return -1;
        k = static_cast<uint16_t>(k + n);
    }
    return 0;
}

// Failure and bounds are checked before loss, as in write. The call goes to the inner volume's own
// discard, so zeros written there do not advance this object's write count.
int FaultyVolume::discard(uint32_t first, uint32_t count) {
    if (plan_.fail_write.touches_span(first, count)) return -1;
    if (static_cast<uint64_t>(first) + count > sector_count()) return -1;
    if (plan_.lost_write.touches_span(first, count)) return 0;
    return inner_->discard(first, count);
}

}  // namespace velk
