// What a journaled run says when its relocation stops short: one line per
// cause, each naming the journal, and the way back to it when it is kept
// elsewhere than its default place.
#include <gtest/gtest.h>

#include "host_journal/journal.h"
#include "host_journal/run_journal_host.h"
#include "support/fake_platform.h"
#include "support/memory_journal_store.h"

namespace velk::test {
namespace {

// Checks the whole text of relocation_stop_text, one row for each cause and setting, so any change
// of wording must be made in the rows too. Each row sets the stop cause and, if asked, the journal
// option on a fresh RunContext, and passes it in with a newly created journal. Only the log_write
// cause is tried both with and without the option.
struct StopRow {
    const char* name;
    RelocationStop stop;
    bool journal_option;
    const char* told;
};

class AStoppedJournaledRun : public ::testing::TestWithParam<StopRow> {};

TEST_P(AStoppedJournaledRun, SaysWhyInItsOwnWords) {
    MemoryJournalStore store;
    std::string why;
    JournalHeader h;
    h.slot_size = journal_slot_size(4, 512);
    std::unique_ptr<Journal> j = Journal::create(store, "/j", h, why);
    // Fatal, because the journal is dereferenced below.
    ASSERT_NE(j, nullptr) << why;
    FakePlatform fp;
    RunContext ctx(fp.platform);
    // Drives count from 0 for A:, so 2 is the C: in every expected text.
    ctx.opt.drive_no = 2;
    ctx.xfer.stop = GetParam().stop;
    // With the path given as an option, the text must repeat it as --journal=/j, so that the next
    // start looks in the same place.
    if (GetParam().journal_option) ctx.host_opt.journal_path = "/j";
    // No write to this journal has failed, and the log_write rows accordingly expect "unknown
    // error" as the reason.
    EXPECT_EQ(relocation_stop_text(ctx, *j), GetParam().told);
}

// The row names become test names, so they must be unique and keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Causes, AStoppedJournaledRun,
    ::testing::Values(
        StopRow{"write_failed", RelocationStop::log_write, false,
                "cannot write the journal /j: unknown error; the run stops here, and the next start of velk on drive "
                "C: finishes it"},
        StopRow{"write_failed_elsewhere", RelocationStop::log_write, true,
                "cannot write the journal /j: unknown error; the run stops here, and the next start of velk on drive "
                "C: given --journal=/j again finishes it"},
        StopRow{"finish_does_not_match", RelocationStop::log_mismatch, false,
                "the writes of drive C: being finished are not those the journal /j holds; the run stops here, "
                "nothing more was written, and the journal is kept"},
        StopRow{"internal_check", RelocationStop::internal_check, false,
                "the relocation on drive C: stopped at an internal check; nothing more was written, and the journal "
                "/j is kept: the next start of velk on drive C: takes the run up from there"}),
    [](const ::testing::TestParamInfo<StopRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velk::test
