// Before the user is asked, a run says that the write-back drops the
// deleted entries its directories hold: undelete finds nothing afterwards.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "fixture/fixture.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

// A volume with deleted entries and the switches of one run; noted tells whether the note must
// appear.
struct NoteCase {
    const char* name;
    // The note gives the sum of both, so 2 and 1 must be reported as 3.
    int deleted_in_root, deleted_in_dir;
    std::vector<std::string> args;
    bool noted;
};

class DeletedEntriesNote : public ::testing::TestWithParam<NoteCase> {};

// Deleted entries are placed in the root and in SUB, so the count has to cover subdirectories too.
TEST_P(DeletedEntriesNote, ComesBeforeThePrompt) {
    const NoteCase& c = GetParam();
    fixture::Builder b{fixture::Geometry{}};
    b.add_file("A.TXT", std::vector<uint8_t>(700, 'a'));
    for (int k = 0; k < c.deleted_in_root; ++k) b.add_deleted("");
    b.add_dir("SUB");
    b.add_file("SUB/B.TXT", std::vector<uint8_t>(300, 'b'));
    for (int k = 0; k < c.deleted_in_dir; ++k) b.add_deleted("SUB");
    test::FakePlatform fp;
    fp.dos.drives[2].bytes = b.build();
    // Where the question is asked, this declines it, and the run ends before anything is
    // relocated.
    fp.keyboard.type("n");
    std::vector<std::string> args{"velk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    velk_main(fp.platform, args);
    const std::string note = "velk: the directories hold " + std::to_string(c.deleted_in_root + c.deleted_in_dir) +
                             " deleted entries; writing the directories back drops them, so undelete tools find "
                             "nothing of them afterwards\n";
    const size_t at = fp.console.err_text.find(note);
    EXPECT_EQ(at != std::string::npos, c.noted) << fp.console.err_text;
    if (c.noted) {
        // The prompt must start at the very character where the note ends, so nothing may be
        // printed between them.
        EXPECT_EQ(fp.console.err_text.find("\aStart O.K.  y/n ? "), at + note.size());
    }
    // Looks for another note. After a match the search starts one character further on, so the
    // first is not found again; without a match it covers the whole text, which also catches a
    // note with a wrong count.
    EXPECT_EQ(fp.console.err_text.find("velk: the directories", at == std::string::npos ? 0 : at + 1),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runs, DeletedEntriesNote,
                         ::testing::Values(NoteCase{"asked", 2, 1, {}, true},
                                           NoteCase{"nothing_deleted", 0, 0, {}, false},
                                           NoteCase{"no_prompt_with_auto", 2, 1, {"-a", "-d"}, false},
                                           NoteCase{"demo_writes_nothing_back", 1, 0, {"-d"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk
