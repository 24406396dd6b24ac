#pragma once
// The layer over the expanded memory manager that the entry store and the
// run's set-up use: presence test, free pages, a named handle opened as an
// EmsFile, positioning in it, and mapping its pages into the page frame with
// the page map saved before and restored after each use.
#include <cstdint>
#include <optional>

#include "dos_standins/ems_manager.h"
#include "run_context.h"

namespace velk {

inline constexpr uint16_t EMS_ENTRIES_PER_PAGE = 512;  // 16 KB / 32 bytes
// Room of the tables handed to functions 4Dh and 5800h.
inline constexpr uint16_t EMS_HANDLE_TABLE_PAIRS = 256;
inline constexpr uint16_t EMS_MAPPABLE_TABLE_PAIRS = 64;

// 1 when a manager is installed (its device name at offset 0x0A of the
// INT 67h vector's segment) and reports a good status, else 0. INT 67h is not
// called unless the name matches. `ems` is null when no manager exists.
int ems_present(EmsManager* ems);

// Unallocated pages, or 0xFFFF when the manager fails.
uint16_t ems_free_pages(EmsManager& ems);

// pages = 0: opens the existing handle named `name`; otherwise allocates a
// new handle of that many pages and names it. None on failure, also when a
// handle of that name exists already (one is never created twice), or when
// the manager's handle table does not fit the 256 pairs we hand it.
std::optional<EmsFile> ems_open(EmsManager& ems, uint16_t pages, const char* name);

// Deallocates the handle: 0, or -1 when the manager refuses. The record is
// dropped either way.
int ems_close(EmsManager& ems, std::optional<EmsFile>& file);

// origin 0 = from 0, 1 = from the position, 2 = from the size. 0, or -1 with
// nothing changed when the origin is unknown or the new position is below 0
// or beyond the size.
int ems_seek(EmsFile& file, int32_t offset, int origin);

// Saves the page map, then maps up to n (at most 4) logical pages from the
// current page on into physical pages 0, 1, ... and stores the segment of
// physical page k in segments[k]. Returns the number of pages mapped: 0 when
// the mappable address array cannot be read or does not fit its 64 pairs.
uint16_t ems_map(EmsManager& ems, EmsFile& file, uint16_t* segments, uint16_t n);

// Puts back the page map that ems_map saved.
void ems_restore(EmsManager& ems, EmsFile& file);

}  // namespace velk
