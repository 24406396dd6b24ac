#pragma once
// One formatted floppy image per test (mkfs.fat, 1440 KiB, FAT12), mapped as
// drive C: in `env`, with its bytes as made kept in `original`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/scratch_dir.h"

namespace velk::test {

class MappedFloppy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        img = dir.file("floppy.img");
        ASSERT_TRUE(run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440"));
        original = read_file(img);
        env.vars["VELK_DRIVE_C"] = img;
    }
    ScratchDir dir;
    std::string img;
    std::vector<uint8_t> original;
    MapEnvironment env;
};

}  // namespace velk::test
