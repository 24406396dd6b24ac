// Whole runs with the entry store in expanded (-xp) and extended (-xt)
// memory: the same volume as with the conventional store, the same dump, and
// the handle or block given back at the end of complete and refused runs.
#include <gtest/gtest.h>

#include "fixture/peer_checks.h"
#include "memory/extended_run_support.h"

namespace velk::test {
namespace {

struct VolumeCase {
    const char* name;
    std::vector<uint8_t> (*make)();
};

// The option echo, the memory lines and the time lines differ between the
// stores; everything else the run prints is the same.
std::string without_memory_and_time_lines(const std::string& text) {
    std::string kept, line;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        line = text.substr(at, end - at);
        at = end;
        if (line.rfind("Options : ", 0) == 0 || line.rfind("Allocate ", 0) == 0 || line.rfind("Max [", 0) == 0 || line.rfind("Use memory", 0) == 0 ||
            line.rfind("Analyze time", 0) == 0 || line.rfind("Execute time", 0) == 0)
            continue;
        kept += line;
    }
    return kept;
}

TEST(ExtendedStoreRun, SameVolumeAsWithTheConventionalStore) {
    const VolumeCase volumes[] = {{"fat12_crowded_floppy", crowded_floppy}, {"fat16_16mb", fat16_volume}};
    for (const VolumeCase& v : volumes) {
        SCOPED_TRACE(v.name);
        TempDir dir;
        const std::vector<uint8_t> original = v.make();
        ASSERT_FALSE(original.empty());

        const struct {
            const char* name;
            std::vector<std::string> args;
            const char* memory_line;
            const char* dir_line_tail;
        } runs[] = {
            {"conventional", {"-a", "C:"}, "Max [", " bytes]\n"},
            {"ems", {"-a", "-xp", "C:"}, "Allocate EMS memory. [20 pages]\n", " bytes] (EMS) \n"},
            {"xms", {"-a", "-xt", "C:"}, "Allocate EMB(XMS) memory. [512 KBytes]\n", " bytes] (EMB) \n"},
        };
        std::vector<std::vector<uint8_t>> volumes_after;
        std::vector<std::string> outputs;
        for (const auto& r : runs) {
            SCOPED_TRACE(r.name);
            const std::string path = dir.file(std::string(r.name) + ".img");
            ASSERT_TRUE(fixture::write_file(path, original));
            ProcessResult p = run_process({VELK_BINARY, r.args, {{"VELK_DRIVE_C", path}}, "", dir.path()});
            EXPECT_EQ(p.exit_status, 0) << p.out << p.err;
            EXPECT_NE(p.out.find(r.memory_line), std::string::npos) << p.out;
            const size_t use = p.out.find("Use memory for Dir. [");
            ASSERT_NE(use, std::string::npos) << p.out;
            const size_t tail = p.out.find(" bytes]", use);
            EXPECT_EQ(p.out.compare(tail, std::string(r.dir_line_tail).size(), r.dir_line_tail), 0) << p.out;
            volumes_after.push_back(fixture::read_file(path));
            outputs.push_back(without_memory_and_time_lines(p.out) + p.err);
        }
        // The real tools prove the conventional result sound; the others must
        // be the same bytes.
        fixture::peers::expect_sound(dir.file("conventional.img"));
        ASSERT_EQ(volumes_after.size(), 3u);
        EXPECT_NE(volumes_after[0], original) << "the fragmented volume was not changed at all";
        EXPECT_TRUE(volumes_after[1] == volumes_after[0]) << "-xp gave another volume than the conventional store";
        EXPECT_TRUE(volumes_after[2] == volumes_after[0]) << "-xt gave another volume than the conventional store";
        EXPECT_EQ(outputs[1], outputs[0]);
        EXPECT_EQ(outputs[2], outputs[0]);
    }
}

TEST(ExtendedStoreRun, ReleasedAtTheEndOfCompleteAndRefusedRuns) {
    const std::vector<uint8_t> image = crowded_floppy();
    ASSERT_FALSE(image.empty());
    expect_released(image,
                    {
                        {"ems_complete_run", {"-a", "-xp", "C:"}, "", nullptr, 0, "Complete.\n", true},
                        {"xms_complete_run", {"-a", "-xt", "C:"}, "", nullptr, 0, "Complete.\n", true},
                        {"ems_demo_run", {"-a", "-d", "-xp", "C:"}, "", nullptr, 0, "Complete.\n", true},
                        {"xms_demo_run", {"-a", "-d", "-xt", "C:"}, "", nullptr, 0, "Complete.\n", true},
                        {"ems_answer_no", {"-xp", "C:"}, "n", nullptr, 255, "Program abort.\n", true},
                        {"xms_answer_no", {"-xt", "C:"}, "n", nullptr, 255, "Program abort.\n", true},
                        {"ems_63_pages_for_xp100", {"-a", "-d", "-xp100", "C:"}, "", nullptr, 0, "Complete.\n",
                         true},
                    });
}

// A volume whose FAT and directories disagree: the analysis refuses it and
// the failure exit gives the memory back.
TEST(ExtendedStoreRun, ReleasedWhenTheAnalysisRefusesTheVolume) {
    fixture::Builder b{fixture::Geometry{}};
    b.add_file("A.DAT", std::vector<uint8_t>(2048, 1), {10, 11, 12, 13});
    b.add_file("B.DAT", std::vector<uint8_t>(1024, 2), {20, 21});
    b.set_fat(21, 12);  // B's chain runs into A's
    const std::vector<uint8_t> image = b.build();
    ASSERT_FALSE(image.empty()) << b.error();
    expect_released(image, {
                               {"ems_check_fails", {"-a", "-xp", "C:"}, "", nullptr, 255,
                                "Error : Check FAT & Directory.\n", true},
                               {"xms_check_fails", {"-a", "-xt", "C:"}, "", nullptr, 255,
                                "Error : Check FAT & Directory.\n", true},
                           });
}

// The dump comes after the release: it must still show the entries as
// held, the same bytes as with the conventional store.
TEST(ExtendedStoreRun, DumpAfterTheReleaseShowsTheEntries) {
    const std::vector<uint8_t> image = fat16_volume();
    ASSERT_FALSE(image.empty());
    std::string dumps[3];
    const char* stores[3] = {"", "-xp", "-xt"};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(stores[k]);
        TempDir dir;
        const std::string path = dir.file("vol.img");
        ASSERT_TRUE(fixture::write_file(path, image));
        HostRun run(path);
        std::vector<std::string> args{"-a", "-d", "-Bdump/", "C:"};
        if (*stores[k]) args.insert(args.begin(), stores[k]);
        ASSERT_EQ(run.run(args), 0) << run.console.both;
        ASSERT_EQ(run.files.files.count("dump/DIR.DAT"), 1u) << run.console.both;
        dumps[k] = run.files.files["dump/DIR.DAT"];
    }
    EXPECT_FALSE(dumps[0].empty());
    EXPECT_TRUE(dumps[1] == dumps[0]) << "-xp dump differs";
    EXPECT_TRUE(dumps[2] == dumps[0]) << "-xt dump differs";
}

}  // namespace
}  // namespace velk::test
