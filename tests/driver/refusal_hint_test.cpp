// Around the drive stage of a whole run: a refusal's "velk: " line follows
// the program's message at once, in a run and in the report; a warning about
// a drive that is only read comes before the drive is read.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "fixture/fixture.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

// Runs velk_main from end to end on a fake platform and looks at what the drive stage writes. The
// fake DOS layer is first given a hint or a warning text, then a command line is run and the
// captured console text is searched. A drive that can't be opened gives status 255 with the hint
// as the last line on standard error. With a drive that opens, the hint stays out, while a warning
// is shown once and the run still returns 0.
bool ends_with(const std::string& s, const std::string& tail) {
    // The length test has to come first: with a tail longer than s the unsigned subtraction would
    // wrap and compare would throw std::out_of_range.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct HintCase {
    const char* name;
    std::vector<std::string> args;
    bool busy;
    std::string error;  // the program's message
};

class RefusalHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(RefusalHint, FollowsTheProgramsMessage) {
    test::FakePlatform fp;
    fp.dos.busy = GetParam().busy;
    // Set without prefix or line break, as the program adds both. No drive is given an image here,
    // so the open is refused even when busy is false.
    fp.dos.hint = "drive C: the reason";
    std::vector<std::string> args{"velk"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(velk_main(fp.platform, args), 255);
    EXPECT_TRUE(ends_with(fp.console.err_text, GetParam().error + "velk: drive C: the reason\n"))
        << fp.console.err_text;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RefusalHint,
    ::testing::Values(
        HintCase{"run_unreadable_drive", {"-a"}, false, "Error : Can't read Device Parameter Block. \n"},
        HintCase{"demo_unreadable_drive", {"-d"}, false, "Error : Can't read Device Parameter Block. \n"},
        HintCase{"report_unreadable_drive", {"--report"}, false, "Error : Can't read Device Parameter Block. \n"},
        HintCase{"run_drive_in_use", {"-a"}, true, "Error : Drive C: is in use by another program. \n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusalHint, NoneWhenTheDriveOpens) {
    test::FakePlatform fp;
    fixture::Builder b{fixture::Geometry{}};
    // Index 2 is drive C, counting from A as 0.
    fp.dos.drives[2].bytes = b.build();
    fp.dos.hint = "never shown";
    EXPECT_EQ(velk_main(fp.platform, {"velk", "-a", "-d"}), 0) << fp.console.both;
    EXPECT_EQ(fp.console.both.find("velk: "), std::string::npos) << fp.console.both;
}

struct WarningCase {
    const char* name;
    std::vector<std::string> args;
    std::string before;  // the warning comes before this text on the screen
};

class ReadOnlyWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ReadOnlyWarning, ShownOnceBeforeTheDriveIsRead) {
    test::FakePlatform fp;
    fixture::Builder b{fixture::Geometry{}};
    fp.dos.drives[2].bytes = b.build();
    fp.dos.warning = "drive C: is mounted on /mnt/x";
    std::vector<std::string> args{"velk"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(velk_main(fp.platform, args), 0) << fp.console.both;
    const std::string line = "velk: drive C: is mounted on /mnt/x\n";
    const size_t at = fp.console.both.find(line);
    // The test must stop here when the line is missing: npos + 1 wraps to 0, so the search for a
    // second copy would start at the front.
    ASSERT_NE(at, std::string::npos) << fp.console.both;
    EXPECT_EQ(fp.console.both.find(line, at + 1), std::string::npos) << fp.console.both;
    EXPECT_LT(at, fp.console.both.find(GetParam().before)) << fp.console.both;
    // The position checks need the combined text, which holds both streams in the order written;
    // this one shows that the warning went to standard error.
    EXPECT_NE(fp.console.err_text.find(line), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runs, ReadOnlyWarning,
                         ::testing::Values(WarningCase{"demo_run", {"-a", "-d"}, "Get DPB.\n"},
                                           WarningCase{"report", {"--report"}, "Report of drive C:"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk
