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

}  // namespace

JournalInput parse_journal_input(const uint8_t* data, size_t size) {
    JournalInput in;
    if (size == 0) return in;
    in.flags = data[0];
    size_t at = 1;
    for (std::vector<uint8_t>& piece : in.pieces) {
        if (size - at < 4) break;
        const uint32_t n = static_cast<uint32_t>(data[at]) | (static_cast<uint32_t>(data[at + 1]) << 8) |
                           (static_cast<uint32_t>(data[at + 2]) << 16) | (static_cast<uint32_t>(data[at + 3]) << 24);
        at += 4;
        const size_t take = std::min<size_t>(n, size - at);
        piece.assign(data + at, data + at + take);
        at += take;
    }
    return in;
}

std::vector<uint8_t> encode_journal_input(const JournalInput& in) {
    std::vector<uint8_t> out{in.flags};
    for (const std::vector<uint8_t>& piece : in.pieces) {
        const auto n = static_cast<uint32_t>(piece.size());
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(n >> (8 * k)));
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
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
        if (frame.empty() || slot_base > kMaxJournalFile || slot_size > kMaxJournalFile) continue;
        const uint64_t at = slot_base + k * slot_size;
        if (at + frame.size() > kMaxJournalFile) continue;
        if (file.size() < at + frame.size()) file.resize(at + frame.size(), 0);
        std::memcpy(file.data() + at, frame.data(), frame.size());
    }
    return file;
}

}  // namespace velk::test
