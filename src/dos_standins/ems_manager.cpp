/*
 * Models expanded memory in ordinary vectors: a handle owns its logical pages, and a frame of four
 * slots records which handle and logical page each physical page shows. Allocation creates the
 * pages, mapping points a slot at one, and reads and writes of frame addresses then go through the
 * slot straight to that page's bytes, so mapping itself copies no contents. Saving a map likewise
 * copies the slots and not the pages. The handle table, the frame and the free count have to
 * change together, as deallocation shows.
 */
#include "dos_standins/ems_manager.h"

#include <algorithm>
#include <cstring>

namespace velk {

namespace {

uint32_t linear_of(uint16_t segment, uint16_t offset) {
    // The sum is not wrapped at 1 MB: 0xD000:0x4010 gives 0xD4010, and 0xFFFF:0xFFFF gives
    // 0x10FFEF.
    return static_cast<uint32_t>(segment) * 16u + offset;
}

constexpr uint32_t PAGE_PARAGRAPHS = EmsManager::PAGE_BYTES / 16;

}  // namespace

EmsManager::EmsManager() : EmsManager(Config{}) {}

EmsManager::EmsManager(const Config& config)
    : config_(config), free_(config.pages), handles_(1) {
    // Handle 0 is the system's, always open with no pages, as on a real
    // manager; it shows in the 4Dh list.
    handles_[0].open = true;
    // Device header: next-driver pointer, attributes (character device),
    // strategy and interrupt entry offsets, then the eight-byte name at 0x0A.
    header_.fill(0);
    header_[0] = header_[1] = header_[2] = header_[3] = 0xFF;
    // High byte of the little-endian attribute word at offset 4, so the word reads 0x8000; bit 15
    // marks a character device.
    header_[5] = 0x80;
    std::memcpy(header_.data() + 0x0A, config_.device_name.data(), 8);
}

uint16_t EmsManager::vector_segment() const { return config_.driver_segment; }

int EmsManager::physical_page_of(uint32_t linear) const {
    uint32_t base = linear_of(config_.frame_segment, 0);
    // Without this test the unsigned subtraction below would wrap. With the frame at segment
    // 0xD000, address 0xD4000 gives page 1, while 0xE0000 gives 4 and so lies outside.
    if (linear < base) return -1;
    uint32_t k = (linear - base) / PAGE_BYTES;
    return k < FRAME_PAGES ? static_cast<int>(k) : -1;
}

bool EmsManager::read(uint16_t segment, uint16_t offset, uint8_t* dst, uint16_t length) const {
    uint32_t at = linear_of(segment, offset);
    uint32_t header_base = linear_of(config_.driver_segment, 0);
    if (at >= header_base && at + length <= header_base + header_.size()) {
        std::memcpy(dst, header_.data() + (at - header_base), length);
        return true;
    }
    // Zero length is settled here because the test below looks at the last byte, at + length - 1,
    // which would then be the byte before the range.
    if (length == 0) return physical_page_of(at) >= 0;
    if (physical_page_of(at) < 0 || physical_page_of(at + length - 1) < 0) return false;
    uint32_t base = linear_of(config_.frame_segment, 0);
    while (length > 0) {
        uint32_t rel = at - base;
        uint32_t k = rel / PAGE_BYTES, in_page = rel % PAGE_BYTES;
        // A copy stops at each page border, because neighbouring physical pages may show unrelated
        // logical pages: 0x20 bytes from frame offset 0x3FF0 go as 0x10 from page 0 and 0x10 from
        // page 1.
        uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(length, PAGE_BYTES - in_page));
        const Mapping& m = frame_[k];
        if (m.mapped)
            std::memcpy(dst, handles_[m.handle].pages[m.logical].data() + in_page, chunk);
        else
            std::memset(dst, 0xFF, chunk);
        dst += chunk;
        at += chunk;
        length = static_cast<uint16_t>(length - chunk);
    }
    return true;
}

bool EmsManager::write(uint16_t segment, uint16_t offset, const uint8_t* src, uint16_t length) {
    uint32_t at = linear_of(segment, offset);
    if (length == 0) return physical_page_of(at) >= 0;
    if (physical_page_of(at) < 0 || physical_page_of(at + length - 1) < 0) return false;
    uint32_t base = linear_of(config_.frame_segment, 0);
    while (length > 0) {
        uint32_t rel = at - base;
        uint32_t k = rel / PAGE_BYTES, in_page = rel % PAGE_BYTES;
        uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(length, PAGE_BYTES - in_page));
        const Mapping& m = frame_[k];
        if (m.mapped) std::memcpy(handles_[m.handle].pages[m.logical].data() + in_page, src, chunk);
        src += chunk;
        at += chunk;
        length = static_cast<uint16_t>(length - chunk);
    }
    return true;
}

bool EmsManager::valid(uint16_t handle) const {
    return handle < handles_.size() && handles_[handle].open;
}

uint16_t EmsManager::open_handles() const {
    uint16_t n = 0;
    for (size_t h = 1; h < handles_.size(); ++h)
        if (handles_[h].open) ++n;
    return n;
}

uint8_t EmsManager::get_status() { return OK; }

uint8_t EmsManager::get_unallocated_page_count(uint16_t& free_bx, uint16_t& total_dx) {
    free_bx = free_;
    total_dx = config_.pages;
    return OK;
}

uint8_t EmsManager::allocate_pages(uint16_t pages_bx, uint16_t& handle_dx) {
    if (pages_bx == 0) return ZERO_PAGES;
    if (pages_bx > config_.pages) return MORE_THAN_TOTAL;
    if (pages_bx > free_) return MORE_THAN_FREE;
    // The lowest closed slot is reused before the table grows, so a handle number can come back
    // after its deallocation.
    size_t h = 1;
    while (h < handles_.size() && handles_[h].open) ++h;
    // The table index is the handle number, so with slot 0 taken at most 254 handles can be
    // allocated at once.
    if (h >= MAX_HANDLES) return NO_MORE_HANDLES;
    if (h == handles_.size()) handles_.emplace_back();
    Handle& nh = handles_[h];
    nh = Handle{};
    nh.open = true;
    nh.pages.assign(pages_bx, std::vector<uint8_t>(PAGE_BYTES, 0));
    free_ = static_cast<uint16_t>(free_ - pages_bx);
    handle_dx = static_cast<uint16_t>(h);
    return OK;
}

uint8_t EmsManager::deallocate_pages(uint16_t handle_dx) {
    if (!valid(handle_dx) || handle_dx == 0) return BAD_HANDLE;
    Handle& h = handles_[handle_dx];
    if (h.saved) return CONTEXT_HELD;
    // Slots showing this handle's pages are unmapped before the pages go, since read and write
    // index the page list without checking it.
    for (Mapping& m : frame_)
        if (m.mapped && m.handle == handle_dx) m = Mapping{};
    // The count must be taken before the handle is reset, which empties its page list.
    free_ = static_cast<uint16_t>(free_ + h.pages.size());
    h = Handle{};
    return OK;
}

uint8_t EmsManager::save_page_map(uint16_t handle_dx) {
    if (!valid(handle_dx)) return BAD_HANDLE;
    Handle& h = handles_[handle_dx];
    if (h.saved) return SAVE_AREA_IN_USE;
    h.saved = frame_;
    return OK;
}

uint8_t EmsManager::restore_page_map(uint16_t handle_dx) {
    if (!valid(handle_dx)) return BAD_HANDLE;
    Handle& h = handles_[handle_dx];
    if (!h.saved) return NO_SAVED_MAP;
    frame_ = *h.saved;
    // A saved map may name pages of a handle deallocated since; those
    // physical pages come back unmapped.
    for (Mapping& m : frame_)
        if (m.mapped && !valid(m.handle)) m = Mapping{};
    h.saved.reset();
    return OK;
}

uint8_t EmsManager::get_all_handle_pages(std::span<HandlePages> table, uint16_t& count_bx) {
    uint16_t n = 0;
    for (size_t h = 0; h < handles_.size(); ++h) {
        if (!handles_[h].open) continue;
        if (n < table.size())
            table[n] = {static_cast<uint16_t>(h), static_cast<uint16_t>(handles_[h].pages.size())};
        ++n;
    }
    count_bx = n;
    return OK;
}

uint8_t EmsManager::map_multiple_pages(uint16_t handle_dx, std::span<const MapPair> pairs) {
    if (!valid(handle_dx)) return BAD_HANDLE;
    const Handle& h = handles_[handle_dx];
    // All pairs are checked before any is applied, so a refused call leaves
    // the frame as it was.
    for (const MapPair& p : pairs) {
        if (p.physical_page >= FRAME_PAGES) return BAD_PHYSICAL_PAGE;
        // Handle 0 owns no pages, so for it any logical number but 0xFFFF is refused here.
        if (p.logical_page != 0xFFFF && p.logical_page >= h.pages.size()) return BAD_LOGICAL_PAGE;
    }
    // Pairs apply in order, so a later pair for the same physical page wins. One logical page may
    // show in several physical pages, which then share its bytes.
    for (const MapPair& p : pairs) {
        if (p.logical_page == 0xFFFF)
            frame_[p.physical_page] = Mapping{};
        else
            frame_[p.physical_page] = Mapping{handle_dx, p.logical_page, true};
    }
    return OK;
}

uint8_t EmsManager::set_handle_name(uint16_t handle_dx, const std::array<char, 8>& name) {
    if (!valid(handle_dx)) return BAD_HANDLE;
    static constexpr std::array<char, 8> blank{};
    // Eight zero bytes mean no name, which many handles may have at once. Any other name must be
    // unique among open handles, though a handle may be given its own name again.
    if (name != blank) {
        for (size_t h = 0; h < handles_.size(); ++h)
            if (h != handle_dx && handles_[h].open && handles_[h].name == name) return NAME_IN_USE;
    }
    handles_[handle_dx].name = name;
    return OK;
}

uint8_t EmsManager::search_named_handle(const std::array<char, 8>& name, uint16_t& handle_dx) {
    static constexpr std::array<char, 8> blank{};
    if (name == blank) return NAME_IN_USE;  // LIM: a null name cannot be searched for
    for (size_t h = 0; h < handles_.size(); ++h) {
        if (handles_[h].open && handles_[h].name == name) {
            handle_dx = static_cast<uint16_t>(h);
            return OK;
        }
    }
    return NAME_NOT_FOUND;
}

uint8_t EmsManager::get_mappable_array(std::span<MappablePage> table, uint16_t& count_cx) {
    // With the frame at 0xD000 the segments are 0xD000, 0xD400, 0xD800 and 0xDC00.
    for (uint16_t k = 0; k < FRAME_PAGES && k < table.size(); ++k)
        table[k] = {static_cast<uint16_t>(config_.frame_segment + k * PAGE_PARAGRAPHS), k};
    count_cx = FRAME_PAGES;
    return OK;
}

}  // namespace velk
