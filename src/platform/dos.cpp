/*
 * Joins scattered equal-sized pieces into one buffer, so a single abs_write carries them.
 */
#include "platform/dos.h"

#include "platform/gathered_pieces.h"

namespace velk {

int DosServices::abs_write_pieces(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* const* pieces,
                                  size_t piece_count, size_t piece_bytes) {
    // The gathered copy is a temporary that lives until abs_write returns.
    return abs_write(drive, first_sector, count, gathered_pieces(pieces, piece_count, piece_bytes).data());
}

}  // namespace velk
