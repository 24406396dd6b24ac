#pragma once
// Volumes and an in-process run for the tests of whole runs with the entry
// store in expanded or extended memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "fixture/fixture.h"
#include "memory/ems.h"
#include "dos_standins/conventional_memory.h"
#include "dos_standins/ems_manager.h"
#include "dos_standins/host_dos.h"
#include "dos_standins/xms_driver.h"
#include "support/fake_platform.h"
#include "support/process_runner.h"

namespace velk::test {

// More than one EMS page of entries (512), in nested directories, most
// files fragmented.
inline std::vector<uint8_t> crowded_floppy() {
    fixture::RandomSpec request;
    request.seed = 11;
    request.dirs = 12;
    request.files = 640;
    request.max_depth = 3;
    request.fill = 0.7;
    std::string error;
    std::vector<uint8_t> image = fixture::make_fragmented(request, &error);
    EXPECT_FALSE(image.empty()) << error;
    return image;
}

inline std::vector<uint8_t> fat16_volume() {
    fixture::RandomSpec request;
    request.geometry.total_sectors = 32768;
    request.geometry.sectors_per_cluster = 4;
    request.geometry.root_entries = 512;
    request.geometry.media = 0xF8;
    request.seed = 5;
    request.dirs = 8;
    request.files = 300;
    request.fill = 0.5;
    std::string error;
    std::vector<uint8_t> image = fixture::make_fragmented(request, &error);
    EXPECT_FALSE(image.empty()) << error;
    return image;
}

inline size_t entries_on(const std::vector<uint8_t>& image) {
    return fixture::read_volume(image).files.size();
}

// A manager that counts the handles it hands out.
class CountingEms : public EmsManager {
public:
    using EmsManager::EmsManager;
    uint8_t allocate_pages(uint16_t pages, uint16_t& h) override {
        uint8_t r = EmsManager::allocate_pages(pages, h);
        if (r == OK) ++allocations;
        return r;
    }
    int allocations = 0;
};

// One in-process run over a real image file, with a manager and a driver the
// test can look into afterwards.
struct HostRun {
    explicit HostRun(const std::string& image_path, uint16_t xms_kb = 65535) : xms(xms_kb) {
        env.vars["VELK_DRIVE_C"] = image_path;
    }
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "velk");
        HostDos dos(env);
        Platform platform{console, keyboard, clock, env, dos, dos, conv, files, signals,
                          ems_installed ? &ems : nullptr, &xms};
        return velk_main(platform, args);
    }
    CaptureConsole console;
    ScriptedKeyboard keyboard;
    FakeClock clock;
    MapEnvironment env;
    ParagraphAllocator conv{640 * 1024 / 16};
    MemoryFiles files;
    CountingSignals signals;
    CountingEms ems;
    bool ems_installed = true;
    XmsDriver xms;
};

struct ReleaseCase {
    const char* name;
    std::vector<std::string> args;
    const char* keys;
    void (*prepare)(HostRun&, const fixture::Layout&);
    int status;
    const char* err_contains;
    bool obtains;  // the run gets as far as holding the handle or block
    uint16_t xms_kb = 65535;  // the driver's free memory
};

// Runs each case on a fresh copy of `image` (of the default floppy geometry)
// and checks that no EMS handle and no XMS block is left behind.
inline void expect_released(const std::vector<uint8_t>& image, const std::vector<ReleaseCase>& cases) {
    const fixture::Layout layout = fixture::compute_layout(fixture::Geometry{});
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("vol.img");
        ASSERT_TRUE(fixture::write_file(path, image));
        HostRun run(path, c.xms_kb);
        run.keyboard.type(c.keys);
        if (c.prepare) c.prepare(run, layout);
        const uint16_t xms_free_before = run.xms.free_kb();
        EXPECT_EQ(run.run(c.args), c.status) << run.console.both;
        EXPECT_NE(run.console.err_text.find(c.err_contains), std::string::npos) << run.console.both;
        if (c.obtains) {
            const bool ems = run.console.out_text.find("Allocate EMS memory.") != std::string::npos;
            const bool xms = run.console.out_text.find("Allocate EMB(XMS) memory.") != std::string::npos;
            EXPECT_TRUE(ems || xms) << "the run never held EMS or XMS";
        }
        EXPECT_EQ(run.ems.open_handles(), 0) << "EMS handle left behind";
        EXPECT_EQ(run.xms.blocks_held(), 0u) << "XMS block left behind";
        EXPECT_EQ(run.xms.free_kb(), xms_free_before) << "XMS memory not given back";
    }
}

}  // namespace velk::test
