#pragma once
// The XMS driver stand-in: the installation check and entry point of
// INT 2Fh (4300h, 4310h) and the driver functions the XMS store uses, called
// through the entry point with the function number in AH: 08h query free
// extended memory, 09h allocate, 0Ah free, 0Bh move. Extended memory is plain
// memory of the process. The move structure and handle-0 (conventional)
// addresses are resolved through the driver's LowMemory, where callers lend
// their buffers for the move.
#include <cstdint>
#include <map>
#include <vector>

#include "dos_standins/low_memory.h"

namespace velk {

// The registers of a driver call; the far entry point is segment:offset in
// one 32-bit number, segment high.
struct XmsRegs {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t dx = 0;
    uint16_t si = 0;
    uint16_t ds = 0;
};

class XmsDriver {
public:
    static constexpr uint16_t MAX_HANDLES = 32;

    // Error codes in BL.
    static constexpr uint8_t NOT_IMPLEMENTED = 0x80;
    static constexpr uint8_t ALL_ALLOCATED = 0xA0;
    static constexpr uint8_t NO_HANDLES = 0xA1;
    static constexpr uint8_t BAD_HANDLE = 0xA2;
    static constexpr uint8_t BAD_SOURCE_HANDLE = 0xA3;
    static constexpr uint8_t BAD_SOURCE_OFFSET = 0xA4;
    static constexpr uint8_t BAD_DEST_HANDLE = 0xA5;
    static constexpr uint8_t BAD_DEST_OFFSET = 0xA6;
    static constexpr uint8_t BAD_LENGTH = 0xA7;

    // `free_kb`: the size of the one free extended block, at most 65535 KB.
    explicit XmsDriver(uint16_t free_kb = 65535, uint32_t entry = 0xC800'0010);
    virtual ~XmsDriver() = default;
    XmsDriver(const XmsDriver&) = delete;
    XmsDriver& operator=(const XmsDriver&) = delete;

    virtual uint8_t installation_check();  // INT 2Fh AX = 4300h: AL
    virtual uint32_t entry_point();        // INT 2Fh AX = 4310h: ES:BX
    // A far call to `entry`. A call to any other address is not the driver's:
    // AX = 0, BL = 80h.
    virtual void call(uint32_t entry, XmsRegs& regs);

    LowMemory& low_memory() { return low_; }

    // For inspection (tests, the host).
    size_t blocks_held() const { return blocks_.size(); }
    uint16_t free_kb() const { return free_kb_; }

private:
    void query_free(XmsRegs& r);
    void allocate(XmsRegs& r);
    void release(XmsRegs& r);
    void move(XmsRegs& r);
    // Bytes behind (handle, offset, length) of a move, or nullptr.
    uint8_t* locate(uint16_t handle, uint32_t offset, uint32_t length);

    uint16_t free_kb_;
    uint32_t entry_;
    uint16_t next_handle_ = 1;
    std::map<uint16_t, std::vector<uint8_t>> blocks_;
    LowMemory low_;
};

}  // namespace velk
