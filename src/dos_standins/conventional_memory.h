#pragma once
// DOS's paragraph allocator over a configured arena (VELK_CONV_KB). Blocks are
// carved from the start upwards with no bookkeeping paragraphs between them;
// a failed request reports the largest free block, as DOS does. The program's
// tables themselves are host containers sized from the granted paragraphs:
// only the counts, the order and the checks matter.
#include <cstdint>

namespace velk {

class ParagraphAllocator {
public:
    explicit ParagraphAllocator(uint32_t total_paragraphs) : total_(total_paragraphs) {}

    // True when granted; on failure `largest` is the largest free block.
    bool allocate(uint16_t paragraphs, uint16_t& largest) {
        uint32_t free = total_ - used_;
        if (paragraphs > free) {
            largest = static_cast<uint16_t>(free > 0xFFFF ? 0xFFFF : free);
            return false;
        }
        used_ += paragraphs;
        largest = 0;
        return true;
    }
    uint32_t free_paragraphs() const { return total_ - used_; }
    uint32_t used_paragraphs() const { return used_; }

private:
    uint32_t total_;
    uint32_t used_ = 0;
};

}  // namespace velk
