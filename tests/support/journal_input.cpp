/*
 * Converts between a flat fuzz input and its pieces, and lays those pieces out as the journal file
 * a restart would read. Parsing accepts any bytes, cutting lengths to what is there, and encoding
 * writes the same form back so that seeds can be built. The slot positions come from the header
 * piece itself, so they may be arbitrary; kMaxJournalFile bounds them before slot data is placed.
 */
#include "support/journal_input.h"

#include <algorithm>
#include <cstring>

namespace velk::test {

namespace {

uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

// The flags byte, then length-prefixed pieces; never fails.
template <size_t N>
uint8_t parse_pieces(const uint8_t* data, size_t size, std::vector<uint8_t> (&pieces)[N]) {
    // An empty input gives flags 0 and leaves all pieces empty.
    if (size == 0) return 0;
    size_t at = 1;
    for (std::vector<uint8_t>& piece : pieces) {
        // With fewer than four bytes left no length can be read, so this piece and the later ones
        // stay empty.
        if (size - at < 4) break;
        const uint32_t n = static_cast<uint32_t>(data[at]) | (static_cast<uint32_t>(data[at + 1]) << 8) |
                           (static_cast<uint32_t>(data[at + 2]) << 16) | (static_cast<uint32_t>(data[at + 3]) << 24);
        at += 4;
        // A length beyond the input takes the rest of it, and the next pass then stops.
        const size_t take = std::min<size_t>(n, size - at);
        piece.assign(data + at, data + at + take);
        at += take;
    }
    return data[0];
}

// The inverse of parse_pieces: flags 3 and a first piece AA BB give 03 02 00 00 00 AA BB, then
// four zero bytes for each empty piece.
template <size_t N>
std::vector<uint8_t> encode_pieces(uint8_t flags, const std::vector<uint8_t> (&pieces)[N]) {
    std::vector<uint8_t> out{flags};
    for (const std::vector<uint8_t>& piece : pieces) {
        const auto n = static_cast<uint32_t>(piece.size());
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(n >> (8 * k)));
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// Puts `bytes` at `at` in `file`, growing it; false (nothing put) beyond the bound.
bool place(std::vector<uint8_t>& file, uint64_t at, const std::vector<uint8_t>& bytes) {
    // An empty piece counts as placed, so an absent slot commit does not keep its frame out.
    if (bytes.empty()) return true;
    // The first test keeps the subtraction from wrapping, and together they bound the sum used
    // below.
    if (at > kMaxJournalFile || bytes.size() > kMaxJournalFile - at) return false;
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0);
    std::memcpy(file.data() + at, bytes.data(), bytes.size());
    return true;
}

}  // namespace

JournalInput parse_journal_input(const uint8_t* data, size_t size) {
    JournalInput in;
    in.flags = parse_pieces(data, size, in.pieces);
    return in;
}

std::vector<uint8_t> encode_journal_input(const JournalInput& in) { return encode_pieces(in.flags, in.pieces); }

CommittedJournalInput parse_committed_input(const uint8_t* data, size_t size) {
    CommittedJournalInput in;
    in.flags = parse_pieces(data, size, in.pieces);
    return in;
}

std::vector<uint8_t> encode_committed_input(const CommittedJournalInput& in) {
    return encode_pieces(in.flags, in.pieces);
}

std::vector<uint8_t> journal_file_of(const CommittedJournalInput& in) {
    constexpr uint64_t kSector = 512;  // COMMIT_SECTOR
    std::vector<uint8_t> file;
    std::vector<uint8_t> commit = in.pieces[0];
    // Cut to one sector so that an oversized commit cannot run into the header behind it.
    commit.resize(std::min<size_t>(commit.size(), kSector));
    place(file, 0, commit);
    const std::vector<uint8_t>& header = in.pieces[1];
    place(file, kSector, header);
    // The two slot fields end at byte 32; a shorter header leaves a file without slots.
    if (header.size() < 32) return file;
    const uint64_t slot_base = le64(header.data() + 16);
    const uint64_t slot_size = le64(header.data() + 24);
    // Bounding both values also keeps the offset arithmetic below from overflowing.
    if (slot_base > kMaxJournalFile || slot_size > kMaxJournalFile) return file;
    for (uint64_t k = 0; k < 2; ++k) {
        const uint64_t at = slot_base + k * slot_size;
        // Slot 0 uses pieces 2 and 3, slot 1 pieces 4 and 5: the commit first, its frame one
        // sector later.
        std::vector<uint8_t> slot_commit = in.pieces[2 + 2 * k];
        slot_commit.resize(std::min<size_t>(slot_commit.size(), kSector));
        if (place(file, at, slot_commit)) place(file, at + kSector, in.pieces[3 + 2 * k]);
    }
    // As long as both slots, as the journal makes itself once begun.
    const uint64_t length = slot_base + 2 * slot_size;
    // Only ever lengthens the file, so a frame reaching past its slot is kept.
    if (length <= kMaxJournalFile && file.size() < length) file.resize(length, 0);
    return file;
}

std::vector<uint8_t> journal_file_of(const JournalInput& in) {
    const std::vector<uint8_t>& header = in.pieces[0];
    std::vector<uint8_t> file(header.begin(), header.end());
    // The slots' offset and size: the header payload's first two fields.
    if (header.size() < 32) return file;
    const uint64_t slot_base = le64(header.data() + 16);
    const uint64_t slot_size = le64(header.data() + 24);
    for (uint64_t k = 0; k < 2; ++k) {
        const std::vector<uint8_t>& frame = in.pieces[1 + k];
        // This layout has no commit sectors, and a slot that cannot be placed is skipped without
        // affecting the other.
        if (frame.empty() || slot_base > kMaxJournalFile || slot_size > kMaxJournalFile) continue;
        // With base 4096 and slot size 65536, slot 1 begins at 69632.
        const uint64_t at = slot_base + k * slot_size;
        if (at + frame.size() > kMaxJournalFile) continue;
        if (file.size() < at + frame.size()) file.resize(at + frame.size(), 0);
        std::memcpy(file.data() + at, frame.data(), frame.size());
    }
    return file;
}

}  // namespace velk::test
