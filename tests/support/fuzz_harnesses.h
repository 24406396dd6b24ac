#pragma once
// What each fuzz target does with one input, apart from the fuzzer so that
// the regression test replays kept inputs through the same code. Each
// returns how far the input got (for the regression test's sanity checks);
// every input must end cleanly, whatever it holds.
#include <cstddef>
#include <cstdint>

namespace velk::test {

// The input as a data file (-r): its switches and patterns, then a
// demonstration run over a small fragmented volume that the patterns shape.
// 1 when the run ended with status 0.
int run_data_file(const uint8_t* data, size_t size);

// The input as the front of an image or disk (the rest zero), located as a bare volume, through an
// MBR, or at an offset the input names (PATH@@OFFSET), then the boot sector
// read and checked as the host opens a drive. 1 when a volume was found.
int run_volume_location(const uint8_t* data, size_t size);

// The input as a volume (completed as volume_expansion.h says) through the
// report: the text report with its map and an SVG map, and the JSON report.
// The number of report runs that ended with status 0.
int run_report_walk(const uint8_t* data, size_t size);

// The input as a journal left beside a drive (see journal_input.h for the
// layout) read by a restart: the journal read, the finish's decision and the
// finish itself over an in-memory drive built from the journal's own
// sectors. 1 when the journal was found pending and the run ended with 0.
int run_journal_restart(const uint8_t* data, size_t size);

// The same with the journal as velk writes it now, every piece named by its
// commit (CommittedJournalInput in journal_input.h), so that the commits'
// decoding and what a finish makes of them are reached.
int run_committed_journal_restart(const uint8_t* data, size_t size);

// The input as a FAT32 journal's record of the fifth kind and its held area
// (byte 0: how the next phase goes on; a 32-bit length and the record's
// frame; the held area's bytes, behind slots the harness places): the
// references checked and resolved, then a finish's next phase framed into
// the area and read back. 1 when the record's held contents resolved.
int run_held_area(const uint8_t* data, size_t size);

// The input as the index of pending journals (host_journal/journal_index.h):
// read, written back, searched by a volume's mark, and changed by a run
// that begins and ends. 1 when it read as a sound index with entries.
int run_journal_index(const uint8_t* data, size_t size);

// The input as the front of a FAT32 volume (its boot sector names the
// rest): the boot sector read and refused as the run refuses it, the
// extended parameter block built, the FSInfo sector's figures read and
// rendered, the root's chain read and written back through the part of the
// FAT the input holds. 1 when it read as a sane FAT32 volume.
int run_fat32_reading(const uint8_t* data, size_t size);

// The input as what names a block device (host_linux/device_identity.h): a
// sysfs attribute, a udev database record, and the identity a journal
// keeps, read back and compared. 1 when it read as a kept identity or a
// record with a serial.
int run_device_identity(const uint8_t* data, size_t size);

// The input as a FAT32 volume's root cluster, FAT front and first clusters
// (see fat32_dirs_pipeline.cpp) through the directory load, both analyses,
// the relocation and the write-back. The number of runs that got through.
int run_fat32_dirs(const uint8_t* data, size_t size);

}  // namespace velk::test
