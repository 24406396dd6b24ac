#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fixture/fixture.h"
#include "support/fake_platform.h"
#include "support/fuzz_harnesses.h"

namespace velk::test {

namespace {

// A fragmented floppy whose names the patterns may match; built once.
const std::vector<uint8_t>& pattern_volume() {
    static const std::vector<uint8_t> volume = [] {
        fixture::RandomSpec request;
        request.seed = 7;
        request.files = 24;
        request.dirs = 3;
        request.geometry.total_sectors = 720;
        request.geometry.root_entries = 112;
        return fixture::make_fragmented(request);
    }();
    return volume;
}

}  // namespace

int run_data_file(const uint8_t* data, size_t size) {
    FakePlatform fp;
    fp.dos.drives[2].bytes = pattern_volume();
    fp.files.files["/velk.dat"] = std::string(reinterpret_cast<const char*>(data), size);
    // Whatever the file switches on, the run only looks (-d) and is
    // answered "no" wherever it asks.
    fp.keyboard.type("nnnn");
    const int status = velk_main(fp.platform, {"velk", "-r/velk.dat", "-d", "C:"});
    // For triage of a fuzz finding: what the run printed.
    if (std::getenv("VELK_PIPELINE_TRACE")) std::fputs(fp.console.both.c_str(), stderr);
    return status == 0 ? 1 : 0;
}

}  // namespace velk::test
