/*
 * Lets a JournalFile without a piece-wise write of its own fall back on write: 3 pieces of 512
 * bytes become one of 1536.
 */
#include "platform/journal_store.h"

#include "platform/gathered_pieces.h"

namespace velk {

bool JournalFile::write_pieces(uint64_t offset, const uint8_t* const* pieces, size_t count, size_t piece_len) {
    return write(offset, gathered_pieces(pieces, count, piece_len).data(), count * piece_len);
}

}  // namespace velk
