#include "platform/dos.h"

#include <algorithm>

namespace velk {

int DosServices::abs_write_pieces(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* const* pieces,
                                  size_t piece_count, size_t piece_bytes) {
    std::vector<uint8_t> whole(piece_count * piece_bytes);
    for (size_t k = 0; k < piece_count; ++k) std::copy_n(pieces[k], piece_bytes, whole.data() + k * piece_bytes);
    return abs_write(drive, first_sector, count, whole.data());
}

}  // namespace velk
