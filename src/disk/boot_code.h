#pragma once
// What the code of a boot sector needs of the volume's files. Some loaders
// find their file through the directory and the FAT at every start; others
// carry where it lies (a sector address written by their installer, or the
// rule that a DOS system file's first clusters are read without the FAT),
// and stop booting when the file moves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk {

enum class BootCodeKind {
    none,      // no code that loads a file: blank, or a "not bootable" message, or a chain loader
    syslinux,  // SYSLINUX: the sector address of LDLINUX.SYS's first sector
    dos,       // a DOS loader: names its system files
    unknown,   // code velk does not recognise
};

struct BootCode {
    BootCodeKind kind = BootCodeKind::none;
    // syslinux: the first sector of the loader's file, counted from the
    // volume's first sector.
    uint64_t loader_sector = 0;
    // dos: the system files the code names, as 8.3 names ("IO.SYS"), in the
    // order the code names them.
    std::vector<std::string> system_files;
};

// `sector` holds `size` bytes of the volume's first sector; fewer than 512
// is no boot code at all.
BootCode classify_boot_code(const uint8_t* sector, size_t size);

// The DOS system files a DOS loader reads by where they lie, as 8.3 names:
// the names the boot-disk data file (BOOT.DAT) keeps.
const std::vector<std::string>& dos_system_file_names();

}  // namespace velk
