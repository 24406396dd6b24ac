/*
 * Makes FAT32 test volumes by running mkfs.fat and mtools through the shell, patches single boot
 * sector fields with direct file writes, and reads results back by parsing what fsck.fat, minfo
 * and mshowfat print. The image file is the only state the calls share, so one of the makers has
 * to run before anything patches, fills or inspects it. Paths go into commands inside single
 * quotes, so they must not contain a single quote. A tool's failure comes back as false, an empty
 * container or a verdict that is not clean.
 */
#include "support/fat32_images.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/scratch_dir.h"

namespace velk::test {

namespace {

constexpr uint32_t kReservedSectors = 32;  // mkfs.fat's default for FAT32

// The caller must make sure that `at + 1` lies inside `b`; nothing is checked here.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The script that writes the files: sizes in clusters, contents that tell
// the files apart, a long name now and then, directories made between files.
std::string fragment_script(const std::string& img, const std::string& parts, uint32_t c) {
    // `img` has to be an absolute path, since the script changes into `parts` before the first
    // mtools call.
    const std::string m = " -i '" + img + "' ";
    const std::string p = "'" + parts + "'";
    // With set -e the first failing mtools call ends the script, and its status becomes the result
    // of fragment_fat32_image. In the pipes below only head's status counts, so yes being cut off
    // by a closed pipe does no harm.
    std::string s = "set -e; export MTOOLS_SKIP_CHECK=1; mkdir -p " + p + "; cd " + p + ";";
    s += "mmd" + m + "::DOS ::DATA ::DATA/SUB;";
    // About one and a half clusters per step of i. With 512-byte clusters f1 has 768 + 100 = 868
    // bytes and takes two clusters; the extra 100 bytes keep the last cluster partly filled.
    s += "for i in $(seq 1 24); do yes \"file $i\" | head -c $((i * " + std::to_string(c) +
         " * 3 / 2 + 100)) >f$i;";
    s += " mcopy" + m + "f$i ::DATA/F$i.DAT;";
    // At i = 6, 12, 18 and 24 a directory is made between two files, so directory clusters are
    // allocated among file data.
    s += " if [ $((i % 6)) = 0 ]; then mmd" + m + "::DATA/D$i; mcopy" + m + "f$i \"::DATA/D$i/A long name $i.txt\"; fi;";
    s += " done;";
    // Frees F1, F3 up to F23, leaving holes of different lengths between the even files. The
    // sources f$i stay in `parts`, because the next loop copies some of them again.
    s += "for i in $(seq 1 2 24); do mdel" + m + "::DATA/F$i.DAT; done;";
    // Exactly 5 * i clusters each: at 512 bytes g1 needs five, more than the two that F1 gave up.
    s += "for i in $(seq 1 6); do yes \"gap $i\" | head -c $((i * " + std::to_string(c) + " * 5)) >g$i;";
    s += " mcopy" + m + "g$i ::DOS/G$i.SYS; mcopy" + m + "f$i ::DATA/SUB/S$i.TXT; done;";
    s += "mattrib" + m + "+h +s ::DOS/G1.SYS;";
    return s;
}

}  // namespace

std::string Fat32Geometry::name() const {
    // The cluster count is left out, so geometries that differ only in `clusters` share a name.
    return "s" + std::to_string(sector_bytes) + "_c" + std::to_string(cluster_bytes()) + "_f" + std::to_string(fats);
}

std::vector<Fat32Geometry> fat32_geometries() {
    std::vector<Fat32Geometry> out;
    // Gives clusters of 512, 4096 and 32768 bytes; `clusters` keeps its default in every entry of
    // this list.
    for (uint8_t spc : {1, 8, 64}) out.push_back({512, spc, 2});
    out.push_back({512, 4, 1});
    out.push_back({4096, 1, 2});
    out.push_back({4096, 8, 1});
    return out;
}

bool make_fat32_image(const std::string& path, const Fat32Geometry& g) {
    const uint64_t s = g.sector_bytes;
    // Four bytes per entry, with two entries more than there are clusters because numbering starts
    // at 2, rounded up to whole sectors. 66000 clusters at 512 bytes need 264008 bytes, so 516
    // sectors.
    const uint64_t fat_sectors = ((static_cast<uint64_t>(g.clusters) + 2u) * 4u + s - 1) / s;
    // Room for the formatter to align the data area to a cluster.
    const uint64_t sectors = kReservedSectors + g.fats * fat_sectors +
                             static_cast<uint64_t>(g.clusters) * g.sectors_per_cluster + g.sectors_per_cluster;
    // Rounded up, as mkfs.fat takes its size in KB: 67065 sectors of 512 bytes are 33532.5 KB and
    // become 33533.
    const uint64_t kb = (sectors * s + 1023) / 1024;
    // mkfs.fat -C refuses to create a file that already exists.
    std::remove(path.c_str());
    return run_quiet("mkfs.fat -F 32 -S " + std::to_string(g.sector_bytes) + " -s " +
                     std::to_string(g.sectors_per_cluster) + " -f " + std::to_string(g.fats) +
                     " --invariant -C '" + path + "' " + std::to_string(kb));
}

bool set_fat32_mirroring(const std::string& path, bool mirrored, uint8_t active) {
    // The first 512 bytes hold every field used here, even when the volume's sectors are 4096
    // bytes.
    const std::vector<uint8_t> boot = read_bytes(path, 0, 512);
    if (boot.size() < 512) return false;
    const uint64_t bps = le16(boot, 11);
    const uint16_t backup = le16(boot, 50);
    // Without mirroring, active FAT 1 gives 0x0081, stored as bytes 81 00. With mirroring the
    // field is zero and `active` is ignored.
    const uint16_t flags = mirrored ? 0 : static_cast<uint16_t>(0x80 | (active & 0x0F));
    const std::vector<uint8_t> field{static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
    bool ok = write_bytes(path, 40, field);
    // The values 0 and 0xFFFF mean that there is no backup boot sector. Otherwise the same field
    // is patched there too: backup sector 6 with 512-byte sectors puts it at byte 3112.
    if (backup != 0 && backup != 0xFFFF) ok = ok && write_bytes(path, backup * bps + 40, field);
    return ok;
}

bool fragment_fat32_image(const std::string& path, uint32_t cluster_bytes) {
    const std::string parts = path + ".parts";
    const std::string script = fragment_script(path, parts, cluster_bytes);
    const std::string script_file = path + ".sh";
    const bool ok = write_file(script_file, std::vector<uint8_t>(script.begin(), script.end())) &&
                    run_quiet("sh '" + script_file + "'");
    // Script and source files are removed after a failure as well; `ok` was settled before, so the
    // cleanup cannot change the result.
    std::remove(script_file.c_str());
    run_quiet("rm -rf '" + parts + "'");
    return ok;
}

bool make_partitioned_fat32(const std::string& path, uint8_t type) {
    const uint64_t sectors = 140000;  // 70,000 KB: above FAT32's least cluster count
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    // Extending the empty file leaves it reading as zeros without writing the 142048 sectors.
    std::filesystem::resize_file(path, (kFat32PartitionStart + sectors) * 512);
    std::vector<uint8_t> mbr(512, 0);
    // The first of the four partition entries: type at byte 4, first sector at byte 8, sector
    // count at byte 12.
    uint8_t* e = mbr.data() + 0x1BE;
    e[4] = type;
    for (int k = 0; k < 4; ++k) {
        // Little-endian fields: start 2048 is stored as 00 08 00 00, and the 140000 sectors as E0
        // 22 02 00.
        e[8 + k] = static_cast<uint8_t>(kFat32PartitionStart >> (8 * k));
        e[12 + k] = static_cast<uint8_t>(sectors >> (8 * k));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // mkfs.fat takes the offset in sectors but the size in KB, hence half the sector count.
    return write_bytes(path, 0, mbr) &&
           run_quiet("mkfs.fat -F 32 -s 1 --invariant --offset=" + std::to_string(kFat32PartitionStart) + " '" +
                     path + "' " + std::to_string(sectors / 2));
}

std::vector<uint8_t> read_bytes(const std::string& path, uint64_t offset, size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> out(count);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    // A read that runs past the end returns just the bytes that were there, and a file that cannot
    // be opened gives an empty vector, so callers check the size.
    out.resize(in ? count : static_cast<size_t>(in.gcount()));
    return out;
}

bool write_bytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for both input and output keeps the existing contents and does not create a missing
    // file, which makes this a patch in place.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

bool command_output(const std::string& command, std::string& out) {
    out.clear();
    // Only standard output is captured; a command that wants its errors included must redirect
    // them itself. The variable prefix reaches just the first command of a pipeline or list.
    std::FILE* p = ::popen(("MTOOLS_SKIP_CHECK=1 " + command).c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return ::pclose(p) == 0;
}

FsckVerdict fsck_fat(const std::string& path) {
    FsckVerdict v;
    // Standard error is joined in so that a complaint there raises the line count and spoils the
    // clean verdict.
    const bool exited_0 = command_output("fsck.fat -n '" + path + "' 2>&1", v.output);
    // A clean volume gets the tool's banner and its one summary line.
    size_t lines = 0;
    for (char ch : v.output) lines += ch == '\n' ? 1 : 0;
    v.clean = exited_0 && lines == 2;
    return v;
}

bool fsck_clusters(const FsckVerdict& v, uint32_t& used, uint32_t& total) {
    // Searched from the end because the summary comes last. For "img: 12 files, 345/66000
    // clusters" this yields used 345 and total 66000.
    const size_t files = v.output.rfind(" files, ");
    if (files == std::string::npos) return false;
    return std::sscanf(v.output.c_str() + files, " files, %u/%u clusters", &used, &total) == 2;
}

std::map<std::string, uint64_t> minfo_numbers(const std::string& path) {
    std::map<std::string, uint64_t> out;
    std::string text;
    if (!command_output("minfo -i '" + path + "' 2>/dev/null", text)) return out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // The name ends at the first colon or equals sign; a line with neither, or with nothing
        // after it, is skipped.
        const size_t sep = line.find_first_of(":=");
        if (sep == std::string::npos || sep + 1 >= line.size()) continue;
        const char* value = line.c_str() + sep + 1;
        char* stop = nullptr;
        // Base 0 accepts decimal and 0x values alike, and text after the number is ignored. A
        // value that does not start with a number gets no entry.
        const unsigned long long n = std::strtoull(value, &stop, 0);
        if (stop != value) out[line.substr(0, sep)] = n;
    }
    return out;
}

std::vector<uint32_t> mshowfat_clusters(const std::string& path, const std::string& name) {
    std::vector<uint32_t> out;
    std::string text;
    if (!command_output("mshowfat -i '" + path + "' '" + name + "'", text)) return out;
    // "::/NAME <3-28><30>": runs of clusters in angle brackets.
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        unsigned first = 0, last = 0;
        // "<3-28>" matches two numbers and "<30>" one, which then counts as a run of a single
        // cluster.
        const int got = std::sscanf(text.c_str() + at, "<%u-%u>", &first, &last);
        if (got < 1) continue;
        if (got == 1) last = first;
        // The zero test drops a run that starts at 0 and also ends the loop should `c` wrap
        // around.
        for (uint32_t c = first; c <= last && c != 0; ++c) out.push_back(c);
    }
    return out;
}

}  // namespace velk::test
