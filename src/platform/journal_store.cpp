#include "platform/journal_store.h"

#include <algorithm>

namespace velk {

bool JournalFile::write_pieces(uint64_t offset, const uint8_t* const* pieces, size_t count, size_t piece_len) {
    std::vector<uint8_t> whole(count * piece_len);
    for (size_t k = 0; k < count; ++k) std::copy_n(pieces[k], piece_len, whole.data() + k * piece_len);
    return write(offset, whole.data(), whole.size());
}

}  // namespace velk
