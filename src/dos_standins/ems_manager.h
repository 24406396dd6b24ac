#pragma once
// The expanded memory manager stand-in: the LIM EMS 4.0 functions (INT 67h)
// that the EMS store uses, over plain memory of the process. Every function
// returns the manager's status byte, the AH of INT 67h: 0 for success, the
// LIM error code otherwise. Results come back through the out arguments that
// stand for the registers named in each comment.
//
// What a real-mode program can see of the manager is modelled as memory at
// segment:offset addresses: the device header at the segment that the INT 67h
// vector points into (its device name "EMMXXXX0" at offset 0x0A), and the
// page frame of four 16 KB physical pages. Mapping really changes which
// logical page a physical page shows; an unmapped physical page reads as
// 0xFF bytes and drops writes, like an empty bus.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velk {

class EmsManager {
public:
    static constexpr uint16_t PAGE_BYTES = 16384;
    static constexpr uint16_t FRAME_PAGES = 4;
    static constexpr uint16_t MAX_HANDLES = 255;  // handle 0 (the system's) included

    // LIM status codes used here.
    static constexpr uint8_t OK = 0x00;
    static constexpr uint8_t BAD_HANDLE = 0x83;
    static constexpr uint8_t NO_MORE_HANDLES = 0x85;
    static constexpr uint8_t CONTEXT_HELD = 0x86;       // deallocate with a saved map
    static constexpr uint8_t MORE_THAN_TOTAL = 0x87;
    static constexpr uint8_t MORE_THAN_FREE = 0x88;
    static constexpr uint8_t ZERO_PAGES = 0x89;
    static constexpr uint8_t BAD_LOGICAL_PAGE = 0x8A;
    static constexpr uint8_t BAD_PHYSICAL_PAGE = 0x8B;
    static constexpr uint8_t SAVE_AREA_IN_USE = 0x8D;
    static constexpr uint8_t NO_SAVED_MAP = 0x8E;
    static constexpr uint8_t NAME_NOT_FOUND = 0xA0;
    static constexpr uint8_t NAME_IN_USE = 0xA1;

    struct Config {
        uint16_t pages = 2048;               // total and, at start, free pages
        uint16_t driver_segment = 0x0C00;    // where the INT 67h handler lies
        uint16_t frame_segment = 0xD000;     // physical page k at frame + k * 0x400
        std::array<char, 8> device_name{'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
    };

    // Pair layouts of the tables that functions 4Dh and 5800h fill.
    struct HandlePages {
        uint16_t handle;
        uint16_t pages;
    };
    struct MappablePage {
        uint16_t segment;
        uint16_t physical_page;
    };
    struct MapPair {
        uint16_t logical_page;   // 0xFFFF unmaps the physical page
        uint16_t physical_page;
    };

    EmsManager();
    explicit EmsManager(const Config& config);
    virtual ~EmsManager() = default;

    // INT 21h AX = 3567h: the segment of the INT 67h vector.
    virtual uint16_t vector_segment() const;
    // Reads and writes of real-mode memory that the manager provides: the
    // device header (read-only) and the page frame. False when the range is
    // not wholly inside one of them; then nothing is copied.
    virtual bool read(uint16_t segment, uint16_t offset, uint8_t* dst, uint16_t length) const;
    virtual bool write(uint16_t segment, uint16_t offset, const uint8_t* src, uint16_t length);

    virtual uint8_t get_status();                                                // 40h
    virtual uint8_t get_unallocated_page_count(uint16_t& free_bx, uint16_t& total_dx);  // 42h
    virtual uint8_t allocate_pages(uint16_t pages_bx, uint16_t& handle_dx);      // 43h
    virtual uint8_t deallocate_pages(uint16_t handle_dx);                        // 45h
    virtual uint8_t save_page_map(uint16_t handle_dx);                           // 47h
    virtual uint8_t restore_page_map(uint16_t handle_dx);                        // 48h
    // 4Dh: fills at most table.size() pairs, but BX reports every handle, as
    // the real call would (a caller whose table is too small sees BX above
    // its room).
    virtual uint8_t get_all_handle_pages(std::span<HandlePages> table, uint16_t& count_bx);
    virtual uint8_t map_multiple_pages(uint16_t handle_dx, std::span<const MapPair> pairs);  // 5000h
    virtual uint8_t set_handle_name(uint16_t handle_dx, const std::array<char, 8>& name);    // 5301h
    virtual uint8_t search_named_handle(const std::array<char, 8>& name, uint16_t& handle_dx);  // 5401h
    // 5800h: as 4Dh, fills at most table.size() pairs and reports all in CX.
    virtual uint8_t get_mappable_array(std::span<MappablePage> table, uint16_t& count_cx);

    // For inspection (tests, the host): open handles other than handle 0.
    uint16_t open_handles() const;
    uint16_t free_pages() const { return free_; }

private:
    struct Mapping {
        uint16_t handle = 0;
        uint16_t logical = 0;
        bool mapped = false;
    };
    using FrameMap = std::array<Mapping, FRAME_PAGES>;
    struct Handle {
        bool open = false;
        std::array<char, 8> name{};
        std::vector<std::vector<uint8_t>> pages;  // PAGE_BYTES each
        std::optional<FrameMap> saved;
    };

    bool valid(uint16_t handle) const;
    // Which physical page a linear address lies in, or -1 outside the frame.
    int physical_page_of(uint32_t linear) const;

    Config config_;
    uint16_t free_;
    std::vector<Handle> handles_;
    FrameMap frame_{};
    std::array<uint8_t, 18> header_{};
};

}  // namespace velk
