/*
 * Runs the program's report mode over a fuzz input mounted as drive C of a fake platform, once
 * with a map and file patterns and once as JSON. The result counts the runs that returned 0, so it
 * is 0, 1 or 2.
 */
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/fake_platform.h"
#include "support/fuzz_harnesses.h"
#include "support/volume_expansion.h"

namespace velk::test {

namespace {

int report_run(const std::vector<uint8_t>& volume, std::vector<std::string> args) {
    FakePlatform fp;
    MemoryDrive& drive = fp.dos.drives[2];
    drive.bytes = volume;
    const uint16_t bps = static_cast<uint16_t>(volume[11] | (volume[12] << 8));
    if (bps == 1024 || bps == 2048 || bps == 4096) drive.sector_size = bps;
    // Rounds the image up to whole sectors: with 512-byte sectors, 1000 bytes become 1024.
    drive.bytes.resize((drive.bytes.size() + drive.sector_size - 1) / drive.sector_size * drive.sector_size);
    return velk_main(fp.platform, args) == 0 ? 1 : 0;
}

}  // namespace

int run_report_walk(const uint8_t* data, size_t size) {
    if (size < 512) return 0;
    const std::vector<uint8_t> volume = expand_volume(data, size);
    // Fixed-file patterns give the walk's fixed kind something to match.
    return report_run(volume, {"velk", "--report", "--map=/map.svg", "-f*.SYS", "-f\\HS", "C:"}) +
           report_run(volume, {"velk", "--report", "--json", "-h", "C:"});
}

}  // namespace velk::test
