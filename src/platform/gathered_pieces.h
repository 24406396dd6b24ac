#pragma once
// Pieces of equal size copied back to back: what a layer without a vectored
// write of its own makes of one, so that it sees a single plain write.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk {

inline std::vector<uint8_t> gathered_pieces(const uint8_t* const* pieces, size_t count, size_t piece_len) {
    std::vector<uint8_t> whole(count * piece_len);
    for (size_t k = 0; k < count; ++k) std::copy_n(pieces[k], piece_len, whole.data() + k * piece_len);
    return whole;
}

}  // namespace velk
