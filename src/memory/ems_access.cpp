#include <algorithm>
#include <array>
#include <cstring>

#include "memory/ems.h"

namespace velk {

namespace {

constexpr std::array<char, 8> DEVICE_NAME{'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

// The manager takes handle names as exactly 8 bytes; a shorter name is
// padded with zero bytes.
std::array<char, 8> handle_name(const char* name) {
    std::array<char, 8> n{};
    for (size_t k = 0; k < n.size() && name[k] != '\0'; ++k) n[k] = name[k];
    return n;
}

}  // namespace

int ems_present(EmsManager* ems) {
    if (!ems) return 0;
    uint16_t segment = ems->vector_segment();
    std::array<char, 8> name{};
    if (!ems->read(segment, 0x0A, reinterpret_cast<uint8_t*>(name.data()), 8)) return 0;
    if (name != DEVICE_NAME) return 0;
    return ems->get_status() == EmsManager::OK ? 1 : 0;
}

uint16_t ems_free_pages(EmsManager& ems) {
    uint16_t free_pages = 0, total = 0;
    if (ems.get_unallocated_page_count(free_pages, total) != EmsManager::OK) return 0xFFFF;
    return free_pages;
}

std::optional<EmsFile> ems_open(EmsManager& ems, uint16_t pages, const char* name) {
    std::array<char, 8> name8 = handle_name(name);
    uint16_t handle = 0;
    if (pages == 0) {
        if (ems.search_named_handle(name8, handle) != EmsManager::OK) return std::nullopt;
        std::array<EmsManager::HandlePages, EMS_HANDLE_TABLE_PAIRS> table{};
        uint16_t count = 0;
        // A failing call, or a count beyond the table's room, leaves us no
        // trustworthy page count for the handle: refuse instead of guessing.
        if (ems.get_all_handle_pages(table, count) != EmsManager::OK) return std::nullopt;
        if (count > table.size()) return std::nullopt;
        auto it = std::find_if(table.begin(), table.begin() + count,
                               [&](const EmsManager::HandlePages& p) { return p.handle == handle; });
        if (it == table.begin() + count) return std::nullopt;
        pages = it->pages;
    } else {
        if (ems.search_named_handle(name8, handle) == EmsManager::OK) return std::nullopt;
        uint16_t free_pages = 0, total = 0;
        if (ems.get_unallocated_page_count(free_pages, total) != EmsManager::OK) return std::nullopt;
        if (pages > free_pages) return std::nullopt;
        if (ems.allocate_pages(pages, handle) != EmsManager::OK) return std::nullopt;
        ems.set_handle_name(handle, name8);  // a failure here is not looked at
    }
    EmsFile file;
    file.handle = handle;
    file.pages = pages;
    std::strncpy(file.name, name, 8);
    file.name[8] = '\0';
    file.size = static_cast<int32_t>(pages) * EmsManager::PAGE_BYTES;
    file.page = 0;
    file.offset = 0;
    file.position = 0;
    return file;
}

int ems_close(EmsManager& ems, std::optional<EmsFile>& file) {
    if (!file) return -1;
    int result = ems.deallocate_pages(file->handle) == EmsManager::OK ? 0 : -1;
    file.reset();
    return result;
}

int ems_seek(EmsFile& file, int32_t offset, int origin) {
    int64_t base = 0;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = file.position; break;
        case 2: base = file.size; break;
        default: return -1;
    }
    // Computed wide: a position near the size plus a large offset must not
    // wrap into range.
    int64_t target = base + offset;
    if (target < 0 || target > file.size) return -1;
    file.position = static_cast<int32_t>(target);
    file.page = static_cast<uint16_t>(target / EmsManager::PAGE_BYTES);
    file.offset = static_cast<uint16_t>(target % EmsManager::PAGE_BYTES);
    return 0;
}

uint16_t ems_map(EmsManager& ems, EmsFile& file, uint16_t* segments, uint16_t n) {
    ems.save_page_map(file.handle);  // not looked at
    std::array<EmsManager::MappablePage, EMS_MAPPABLE_TABLE_PAIRS> table{};
    uint16_t pairs = 0;
    // Without a readable array of at most 64 pairs the segments cannot be
    // known; map nothing rather than hand out an address on a guess.
    if (ems.get_mappable_array(table, pairs) != EmsManager::OK) return 0;
    if (pairs > table.size()) return 0;
    uint16_t left = file.page < file.pages ? static_cast<uint16_t>(file.pages - file.page) : 0;
    uint16_t count = std::min<uint16_t>({n, EmsManager::FRAME_PAGES, pairs, left});
    if (count == 0) return 0;
    std::array<EmsManager::MapPair, EmsManager::FRAME_PAGES> map{};
    for (uint16_t k = 0; k < count; ++k) map[k] = {static_cast<uint16_t>(file.page + k), k};
    ems.map_multiple_pages(file.handle, std::span(map.data(), count));  // not looked at
    for (uint16_t k = 0; k < pairs; ++k)
        if (table[k].physical_page < count) segments[table[k].physical_page] = table[k].segment;
    return count;
}

void ems_restore(EmsManager& ems, EmsFile& file) { ems.restore_page_map(file.handle); }

}  // namespace velk
