// The zero-writing fallback of --zero-free gives the same volume as punched
// holes: one run in process over a drive whose host cannot punch (every clear
// becomes zero writes through the disk services), one by the built program
// over an image file (holes where the file system has them).
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "e2e/e2e_support.h"
#include "e2e/images.h"
#include "fixture/fixture.h"
#include "support/fake_platform.h"

namespace velk::test {
namespace {

struct FallbackRow {
    const char* name;
    e2e::Recipe recipe;
    std::string keys;  // during the relocation
};
class ZeroFreeFallback : public ::testing::TestWithParam<FallbackRow> {};

TEST_P(ZeroFreeFallback, ZeroWritesGiveTheSameVolumeAsHoles) {
    const FallbackRow& row = GetParam();
    e2e::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(e2e::make_image(row.recipe, image, tmp));
    const std::vector<uint8_t> original = fixture::read_file(image);

    FakePlatform fp;
    fp.dos.drives[2].bytes = original;
    fp.keyboard.type(row.keys);
    ASSERT_EQ(velk_main(fp.platform, {"velk", "-a", "--zero-free", "C:"}), 0) << fp.console.both;

    e2e::RunResult r = e2e::run({VELK_BINARY, "-a", "--zero-free", "C:"}, {{"VELK_DRIVE_C", image}}, row.keys);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::vector<uint8_t>& memory = fp.dos.drives[2].bytes;
    const std::vector<uint8_t> file = fixture::read_file(image);
    ASSERT_EQ(memory.size(), file.size());
    size_t k = 0;
    while (k < file.size() && memory[k] == file[k]) ++k;
    EXPECT_EQ(k, file.size()) << "first difference at byte " << k;
    EXPECT_NE(memory, original);
    const size_t at = fp.console.out_text.find("Zeroed free space. [");
    ASSERT_NE(at, std::string::npos) << fp.console.out_text;
    const std::string line = fp.console.out_text.substr(at, fp.console.out_text.find('\n', at) - at);
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Images, ZeroFreeFallback,
    ::testing::Values(FallbackRow{"floppy_fat12", e2e::Recipe::FLOPPY_FAT12, ""},
                      FallbackRow{"fat16_2k_clusters", e2e::Recipe::FAT16_2K, ""},
                      FallbackRow{"fat16_aborted_relocation", e2e::Recipe::FAT16_512, "\x1by"}),
    [](const ::testing::TestParamInfo<FallbackRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velk::test
