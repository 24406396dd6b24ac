/*
 * Checks a simulated power failure that strikes at a chosen request. Writes to a drive volume or a
 * journal file are held back until a flush, while reads already see them; both sides draw on one
 * PowerCut count. When the count reaches its limit that request fails, a seeded choice of the held
 * sectors lands on the medium, and later requests and reads fail. The rigs replace the process
 * exit with a counter, so a test can go on to inspect the medium. Since the expected results
 * depend on exact request numbers, adding a write, flush or truncation to a test moves its cut.
 */
#include "rehearsal/power_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "rehearsal/power_cut_journal.h"
#include "rehearsal/power_cut_volume.h"
#include "support/fake_platform.h"
#include "support/memory_journal_store.h"

namespace velk::test {
namespace {

// ---- The setting -----------------------------------------------------------

struct SettingRow {
    // Becomes the suffix of the generated test name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* text;
    bool ok;
    // Compared just for rows that parse; the zeros in the refused rows are fillers.
    uint64_t cut_at, seed;
};
class PowerCutSettings : public ::testing::TestWithParam<SettingRow> {};

// An error text must be present exactly when parsing fails, and it must begin with the variable's
// name so that the user can tell which setting to correct.
TEST_P(PowerCutSettings, Parse) {
    const SettingRow& row = GetParam();
    PowerCutSetting s;
    std::string error;
    EXPECT_EQ(parse_power_cut(row.text, s, error), row.ok);
    EXPECT_EQ(error.empty(), row.ok) << error;
    if (row.ok) {
        EXPECT_EQ(s.cut_at, row.cut_at);
        EXPECT_EQ(s.seed, row.seed);
    } else {
        EXPECT_EQ(error.rfind("VELK_POWER_CUT ", 0), 0u) << error;
    }
}

// The text is a decimal count, optionally followed by a colon and a seed, which defaults to 1. A
// count of 0 is refused because requests are numbered from 1, while a seed of 0 is fine.
// 18446744073709551615 is the largest 64-bit value; one more must be reported as an overflow and
// not wrap round to 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, PowerCutSettings,
    ::testing::Values(SettingRow{"count_alone_seeds_one", "1", true, 1, 1},
                      SettingRow{"count_and_seed", "250:7", true, 250, 7},
                      SettingRow{"seed_zero", "3:0", true, 3, 0},
                      SettingRow{"largest_count", "18446744073709551615", true, UINT64_MAX, 1},
                      SettingRow{"empty", "", false, 0, 0}, SettingRow{"count_zero", "0", false, 0, 0},
                      SettingRow{"count_zero_with_seed", "0:5", false, 0, 0},
                      SettingRow{"negative", "-1", false, 0, 0}, SettingRow{"plus_sign", "+1", false, 0, 0},
                      SettingRow{"leading_blank", " 1", false, 0, 0},
                      SettingRow{"trailing_blank", "1 ", false, 0, 0},
                      SettingRow{"empty_seed", "1:", false, 0, 0}, SettingRow{"no_count", ":1", false, 0, 0},
                      SettingRow{"two_seeds", "1:2:3", false, 0, 0}, SettingRow{"word", "x", false, 0, 0},
                      SettingRow{"fraction", "1.5", false, 0, 0}, SettingRow{"hex", "0x10", false, 0, 0},
                      SettingRow{"count_overflows", "18446744073709551616", false, 0, 0},
                      SettingRow{"seed_overflows", "1:18446744073709551616", false, 0, 0}),
    [](const ::testing::TestParamInfo<SettingRow>& i) { return std::string(i.param.name); });

// A null result has two meanings, and the status tells them apart: unset leaves it ok with no
// text, while a malformed value makes it fail with one. The parameterised cases run under the
// prefix Texts/, so this plain test does not clash with their suite.
TEST(PowerCutSettings, FromTheEnvironment) {
    MapEnvironment env;
    Status set;
    EXPECT_EQ(make_host_power_cut(env, set), nullptr);
    EXPECT_TRUE(set.ok());
    EXPECT_EQ(set.text(), "");
    env.vars["VELK_POWER_CUT"] = "5:2";
    std::unique_ptr<PowerCut> cut = make_host_power_cut(env, set);
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(set.ok());
    env.vars["VELK_POWER_CUT"] = "soon";
    EXPECT_EQ(make_host_power_cut(env, set), nullptr);
    EXPECT_FALSE(set.ok());
    EXPECT_FALSE(set.text().empty());
}

// With no ending callback given, reaching the count ends the process. EXPECT_EXIT runs the block
// in a child process: the first request returns, the second exits with status 99. The status is
// pinned as a number too, so changing the constant fails here.
TEST(PowerCutEnding, TheProcessEndsWithTheCutStatus) {
    EXPECT_EQ(VELK_POWER_CUT_STATUS, 99);
    EXPECT_EXIT(
        {
            PowerCut cut({2, 1});
            cut.request();
            cut.request();
        },
        ::testing::ExitedWithCode(VELK_POWER_CUT_STATUS), "");
}

// ---- The drive -------------------------------------------------------------

constexpr uint32_t kSectors = 128;
// Differs from the values the tests write and from the zeros a discard leaves, so an untouched
// sector can be told from both.
constexpr uint8_t kOld = 0x11;

// Callers mostly pass the data of a temporary that is gone once the statement ends, so a layer
// that holds a write has to copy the bytes.
std::vector<uint8_t> filled(uint16_t sectors, uint8_t value) {
    return std::vector<uint8_t>(static_cast<size_t>(sectors) * 512, value);
}

// The rig's device, lent to the volume so that it outlives the volume.
class LentDevice : public BlockDevice {
public:
    // Keeps a reference and owns nothing. The volume can thus be destroyed, as some tests do on
    // purpose, and the device's bytes still be examined.
    explicit LentDevice(MemoryBlockDevice& d) : d_(d) {}
    uint64_t size_bytes() const override { return d_.size_bytes(); }
    bool read(uint64_t o, void* b, size_t n) override { return d_.read(o, b, n); }
    bool write(uint64_t o, const void* b, size_t n) override { return d_.write(o, b, n); }
    bool flush() override { return true; }

private:
    MemoryBlockDevice& d_;
};

// A 128-sector volume of 0x11 bytes in memory under the power-cut layer; the
// failure is recorded instead of ending the test.
struct CutRig {
    // The ending callback captures this, so the rig must stay where it was built. The volume is
    // made in the body, once the device and the cut it refers to exist.
    explicit CutRig(uint64_t cut_at, uint64_t seed = 1)
        : cut({cut_at, seed}, [this] { ++endings; }) {
        volume = std::make_unique<PowerCutVolume>(
            std::make_unique<BoundedVolume>(std::make_unique<LentDevice>(device), 0, 512, kSectors), cut);
    }
    // The device's first byte of sector `s` (every sector is written whole).
    uint8_t medium(uint32_t s) const { return device.bytes()[static_cast<size_t>(s) * 512]; }
    // Looks at all 512 bytes, since a sector must land whole or not at all; the first byte alone
    // could hide a mixed one.
    bool sector_is(uint32_t s, uint8_t value) const {
        const auto& b = device.bytes();
        return std::all_of(b.begin() + s * 512, b.begin() + (s + 1) * 512,
                           [value](uint8_t x) { return x == value; });
    }
    // Sectors [first, first + count) that hold `value` on the device; each
    // must hold it wholly or hold kOld wholly.
    std::set<uint32_t> landed(uint32_t first, uint32_t count, uint8_t value) const {
        // The value asked for must differ from kOld, or untouched sectors would be counted as
        // landed.
        std::set<uint32_t> out;
        for (uint32_t s = first; s < first + count; ++s) {
            EXPECT_TRUE(sector_is(s, value) || sector_is(s, kOld)) << "sector " << s << " is mixed";
            if (sector_is(s, value)) out.insert(s);
        }
        return out;
    }

    int endings = 0;
    PowerCut cut;
    // Mutable so that the const checks above can ask it for its bytes.
    mutable MemoryBlockDevice device{std::vector<uint8_t>(kSectors * 512, kOld)};
    // Declared last and so destroyed first: its destructor may still pass held writes to the
    // device, which must be alive then.
    std::unique_ptr<PowerCutVolume> volume;
};

// The read covers sectors 4 to 7, so buf[0] is the untouched sector 4 and buf[512] the first held
// one. Held data must also answer an uncached read, because a drive's own cache would. The write
// and the flush make the two requests.
TEST(PowerCutVolume, WritesStayHeldUntilFlushedAndReadsSeeThem) {
    CutRig rig(100);
    ASSERT_EQ(rig.volume->write(5, 3, filled(3, 0xAB).data()), 0);
    EXPECT_EQ(rig.medium(5), kOld) << "held, not yet on the medium";
    std::vector<uint8_t> buf(4 * 512);
    ASSERT_EQ(rig.volume->read(4, 4, buf.data()), 0);
    EXPECT_EQ(buf[0], kOld);
    EXPECT_EQ(buf[512], 0xAB);
    EXPECT_EQ(buf[4 * 512 - 1], 0xAB);
    ASSERT_EQ(rig.volume->read_uncached(6, 1, buf.data()), 0);
    EXPECT_EQ(buf[0], 0xAB) << "the drive answers from its cache";
    ASSERT_TRUE(rig.volume->flush());
    EXPECT_TRUE(rig.sector_is(5, 0xAB) && rig.sector_is(7, 0xAB));
    EXPECT_TRUE(rig.sector_is(4, kOld) && rig.sector_is(8, kOld));
    EXPECT_EQ(rig.cut.requests(), 2u) << "reads are not requests";
}

// Write, flush, write are requests 1 to 3, and the read between them does not move the count.
// Sector 1 is on the medium because its flush came before the cut; the write that triggers the cut
// is not even a candidate for landing.
TEST(PowerCutVolume, TheNthRequestCutsAndEarlierOnesPass) {
    CutRig rig(3);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(rig.volume->write(1, 1, filled(1, 0xA1).data()), 0);
    EXPECT_EQ(rig.volume->read(1, 1, buf.data()), 0);
    EXPECT_TRUE(rig.volume->flush());
    EXPECT_EQ(rig.endings, 0);
    EXPECT_EQ(rig.volume->write(2, 1, filled(1, 0xA2).data()), -1) << "the third request";
    EXPECT_EQ(rig.endings, 1);
    EXPECT_TRUE(rig.sector_is(1, 0xA1)) << "flushed before the cut";
    EXPECT_TRUE(rig.sector_is(2, kOld)) << "the cutting write is not carried out";
    // The drive is gone: nothing more reaches it, and the ending runs once.
    EXPECT_EQ(rig.volume->write(3, 1, filled(1, 0xA3).data()), -1);
    EXPECT_FALSE(rig.volume->flush());
    EXPECT_EQ(rig.volume->read(1, 1, buf.data()), -1);
    EXPECT_EQ(rig.endings, 1);
    EXPECT_TRUE(rig.sector_is(3, kOld));
}

TEST(PowerCutVolume, UnflushedSectorsOfOneWriteAreTornBySeed) {
    // Builds a fresh rig on each call, so the seed is the one thing that can change the outcome.
    // The write is request 1 and the flush request 2, so the cut meets 64 held sectors.
    auto cut_after_one_write = [](uint64_t seed) {
        CutRig rig(2, seed);
        EXPECT_EQ(rig.volume->write(10, 64, filled(64, 0xCD).data()), 0);
        EXPECT_FALSE(rig.volume->flush());
        EXPECT_EQ(rig.endings, 1);
        return rig.landed(10, 64, 0xCD);
    };
    const std::set<uint32_t> first = cut_after_one_write(1);
    EXPECT_FALSE(first.empty()) << "some sectors of the write land";
    EXPECT_LT(first.size(), 64u) << "and some are lost";
    EXPECT_EQ(cut_after_one_write(1), first) << "the same seed tears the same way";
    EXPECT_NE(cut_after_one_write(2), first) << "another seed tears another way";
}

// The cut falls on request 5, the second flush. Sectors 20 to 27 were flushed at request 2 and
// must survive whole. Sectors 40 to 47 were written twice since, so each shows 0x02 or the old
// value; 0x01 on the medium would mean a replaced copy had been kept. Eight seeds are tried
// because a single tearing might not show such a mistake.
TEST(PowerCutVolume, FlushedWritesSurviveAndOnlyTheLastCopyOfASectorCanLand) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        CutRig rig(5, seed);
        ASSERT_EQ(rig.volume->write(20, 8, filled(8, 0x5A).data()), 0);
        ASSERT_TRUE(rig.volume->flush());
        ASSERT_EQ(rig.volume->write(40, 8, filled(8, 0x01).data()), 0);
        ASSERT_EQ(rig.volume->write(40, 8, filled(8, 0x02).data()), 0);
        EXPECT_FALSE(rig.volume->flush());
        for (uint32_t s = 20; s < 28; ++s) EXPECT_TRUE(rig.sector_is(s, 0x5A)) << s;
        for (uint32_t s = 40; s < 48; ++s)
            EXPECT_TRUE(rig.sector_is(s, 0x02) || rig.sector_is(s, kOld)) << "seed " << seed << " sector " << s;
    }
}

TEST(PowerCutVolume, ARunWithoutAFailureLeavesItsWritesToTheHost) {
    CutRig rig(100);
    ASSERT_EQ(rig.volume->write(0, 2, filled(2, 0x77).data()), 0);
    // Destroying the volume without a flush hands the held sectors down, so a run that never
    // reaches its cut loses nothing.
    rig.volume.reset();
    EXPECT_TRUE(rig.sector_is(0, 0x77) && rig.sector_is(1, 0x77));
    EXPECT_EQ(rig.endings, 0);
}

// Sectors 31 and 32 are cleared on the device without a flush, while 30 and 33 stay held with
// 0x99. If the held copies of the cleared sectors were kept, a read would bring back the old data
// and a later flush would write it over the zeros.
TEST(PowerCutVolume, ADiscardIsOneRequestCarriedOutAtOnce) {
    CutRig rig(100);
    ASSERT_EQ(rig.volume->write(30, 4, filled(4, 0x99).data()), 0);
    ASSERT_EQ(rig.volume->discard(31, 2), 0);
    EXPECT_EQ(rig.cut.requests(), 2u);
    EXPECT_TRUE(rig.sector_is(31, 0) && rig.sector_is(32, 0)) << "cleared on the medium at once";
    std::vector<uint8_t> buf(4 * 512);
    ASSERT_EQ(rig.volume->read(30, 4, buf.data()), 0);
    EXPECT_EQ(buf[0], 0x99);
    EXPECT_EQ(buf[512], 0) << "the held copy is dropped";
    EXPECT_EQ(buf[3 * 512], 0x99);
    EXPECT_EQ(rig.volume->discard(kSectors - 1, 2), -1) << "bounded like a write";
}

// Sector 127 is the last, so a two-sector write there must be refused as a whole. Dropping the
// volume would write out anything held, which is how the test shows that the half that fits was
// not kept.
TEST(PowerCutVolume, AWriteOutsideTheVolumeFailsAndHoldsNothing) {
    CutRig rig(100);
    EXPECT_EQ(rig.volume->write(kSectors - 1, 2, filled(2, 0x44).data()), -1);
    rig.volume.reset();
    EXPECT_TRUE(rig.sector_is(kSectors - 1, kOld));
}

// ---- The journal -----------------------------------------------------------

std::vector<uint8_t> text_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The in-memory store under the power-cut layer; a volume beside it shares
// the count.
struct JournalRig : CutRig {
    // The base is built first, so the cut already exists when the store is given it, and the
    // volume and the journal count together.
    explicit JournalRig(uint64_t cut_at, uint64_t seed = 1) : CutRig(cut_at, seed), store(medium, cut) {}
    // Hides the base's medium() function: in a JournalRig the name means the store beneath the
    // power-cut layer. It must come before store, which is constructed from it.
    MemoryJournalStore medium;
    PowerCutJournalStore store;
    std::string why;
};

// Ten bytes at offset 700 make the length 710, and the gap before them reads as zeros. The buffer
// starts as 0xFF so that those zeros must come from the read. Asking for 6 bytes at 705 would end
// at 711, one too far, and fails outright. After the flush the file is 710 bytes long, not rounded
// up to whole sectors.
TEST(PowerCutJournal, WritesStayHeldUntilFlushedAndReadsSeeThem) {
    JournalRig rig(100);
    std::unique_ptr<JournalFile> f = rig.store.create("/j", rig.why);
    ASSERT_NE(f, nullptr) << rig.why;
    const std::vector<uint8_t> record = text_bytes("record one");
    ASSERT_TRUE(f->write(700, record.data(), record.size()));
    EXPECT_EQ(f->size(), 710u);
    EXPECT_TRUE(rig.medium.bytes("/j").empty()) << "held, not in the file";
    std::vector<uint8_t> back(710, 0xFF);
    ASSERT_TRUE(f->read(0, back.data(), back.size()));
    EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 700, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(record.begin(), record.end(), back.begin() + 700));
    EXPECT_FALSE(f->read(705, back.data(), 6)) << "past the end";
    ASSERT_TRUE(f->flush());
    EXPECT_EQ(rig.medium.bytes("/j"), back) << "the file has exactly its length";
    EXPECT_EQ(rig.medium.files.at("/j")->flushes, 1);
    EXPECT_EQ(rig.cut.requests(), 3u) << "create, write, flush";
}

// The patch covers bytes 510 to 512: the last two of sector 0 and the first of sector 1. The other
// 1021 bytes must keep 0x33, so a partly written sector has to be completed from the file's
// current contents before it is held.
TEST(PowerCutJournal, APartialSectorWriteKeepsTheRestOfTheFile) {
    JournalRig rig(100);
    std::unique_ptr<JournalFile> f = rig.store.create("/j", rig.why);
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> base(1024, 0x33);
    ASSERT_TRUE(f->write(0, base.data(), base.size()));
    ASSERT_TRUE(f->flush());
    const uint8_t patch[3] = {1, 2, 3};
    ASSERT_TRUE(f->write(510, patch, 3));  // straddles sectors 0 and 1
    ASSERT_TRUE(f->flush());
    std::vector<uint8_t> expect = base;
    std::copy(patch, patch + 3, expect.begin() + 510);
    EXPECT_EQ(rig.medium.bytes("/j"), expect);
}

TEST(PowerCutJournal, TruncationIsCarriedOutAtOnce) {
    JournalRig rig(100);
    std::unique_ptr<JournalFile> f = rig.store.create("/j", rig.why);
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> bytes(2000, 0x44);
    ASSERT_TRUE(f->write(0, bytes.data(), bytes.size()));
    ASSERT_TRUE(f->flush());
    // Held and not flushed, so the truncation has to trim these bytes as well. The cut at 600
    // falls inside sector 1, whose held copy must lose its bytes from 600 on, or growing to 1100
    // would show 0x44 there again.
    ASSERT_TRUE(f->write(0, bytes.data(), 1500));
    ASSERT_TRUE(f->truncate(600));
    EXPECT_EQ(rig.medium.bytes("/j").size(), 600u) << "on the file at once";
    EXPECT_EQ(f->size(), 600u);
    // Growing again reads zeros behind the cut, not what was held there.
    ASSERT_TRUE(f->truncate(1100));
    std::vector<uint8_t> back(1100);
    ASSERT_TRUE(f->read(0, back.data(), back.size()));
    EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 600, [](uint8_t b) { return b == 0x44; }));
    EXPECT_TRUE(std::all_of(back.begin() + 600, back.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(rig.cut.requests(), 6u) << "truncations are requests";
}

// Closing a file is not a flush: the bytes stay with the store, where a reopened file finds them.
// Create and write are requests 1 and 2, and the reopening and the read do not count. The cut then
// comes from the drive's flush, yet it tears the journal's held bytes too.
TEST(PowerCutJournal, AClosedFileStillHoldsItsBytesAndReopeningSeesThem) {
    JournalRig rig(4);
    {
        std::unique_ptr<JournalFile> f = rig.store.create("/j", rig.why);
        ASSERT_NE(f, nullptr);
        const std::vector<uint8_t> bytes(512 * 32, 0x66);
        ASSERT_TRUE(f->write(0, bytes.data(), bytes.size()));
    }
    std::unique_ptr<JournalFile> again = rig.store.open_existing("/j", rig.why);
    ASSERT_NE(again, nullptr) << rig.why;
    EXPECT_EQ(again->size(), 512u * 32);
    uint8_t b = 0;
    ASSERT_TRUE(again->read(512 * 31, &b, 1));
    EXPECT_EQ(b, 0x66);
    EXPECT_TRUE(rig.medium.bytes("/j").empty());
    // Request 3 passes, request 4 cuts: the closed file's bytes are torn.
    ASSERT_EQ(rig.volume->write(0, 1, filled(1, 0x01).data()), 0);
    EXPECT_FALSE(rig.volume->flush());
    EXPECT_EQ(rig.endings, 1);
    const std::vector<uint8_t>& after = rig.medium.bytes("/j");
    // Lost sectors at the tail make the file shorter, but by whole sectors, so the length stays a
    // multiple of 512.
    ASSERT_EQ(after.size() % 512, 0u);
    size_t kept = 0, lost = 0;
    for (size_t s = 0; s < after.size() / 512; ++s) {
        const bool whole = std::all_of(after.begin() + s * 512, after.begin() + (s + 1) * 512,
                                       [](uint8_t x) { return x == 0x66; });
        const bool hole = std::all_of(after.begin() + s * 512, after.begin() + (s + 1) * 512,
                                      [](uint8_t x) { return x == 0; });
        EXPECT_TRUE(whole || hole) << "sector " << s;
        whole ? ++kept : ++lost;
    }
    // A loss inside the file reads as a zero hole and was counted above; a loss at the end just
    // shortens it. A file of 30 sectors, for example, adds 32 - 30 = 2 here.
    lost += 32 - after.size() / 512;
    EXPECT_GT(kept, 0u);
    EXPECT_GT(lost, 0u);
}

// Two creates, two writes and one remove make five requests; the open does not count. Bytes held
// for the earlier file must not leak into the one created anew under the same name.
TEST(PowerCutJournal, CreateAndRemoveAreRequestsAndDropWhatWasHeld) {
    JournalRig rig(100);
    std::unique_ptr<JournalFile> f = rig.store.create("/j", rig.why);
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> bytes(100, 0x12);
    ASSERT_TRUE(f->write(0, bytes.data(), bytes.size()));
    f.reset();
    f = rig.store.create("/j", rig.why);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size(), 0u) << "created anew: the held bytes went with the old length";
    ASSERT_TRUE(f->write(0, bytes.data(), 10));
    f.reset();
    EXPECT_TRUE(rig.store.remove("/j"));
    EXPECT_FALSE(rig.medium.exists("/j"));
    // A missing file gives null with an empty reason, which sets it apart from a failure, where
    // the reason is filled in.
    EXPECT_EQ(rig.store.open_existing("/j", rig.why), nullptr);
    EXPECT_EQ(rig.why, "");
    EXPECT_EQ(rig.cut.requests(), 5u);
    EXPECT_EQ(rig.medium.creates, 2);
    EXPECT_EQ(rig.medium.removes, 1);
}

// In the first block the create is itself the cutting request, so the store beneath is not asked
// and a reason is given. In the second the create passes as request 1, and the remove, request 2,
// leaves the file in place.
TEST(PowerCutJournal, ACreateOrRemoveAtTheCutDoesNotHappen) {
    {
        JournalRig rig(1);
        EXPECT_EQ(rig.store.create("/j", rig.why), nullptr);
        EXPECT_FALSE(rig.why.empty());
        EXPECT_EQ(rig.medium.creates, 0);
    }
    {
        JournalRig rig(2);
        ASSERT_NE(rig.store.create("/j", rig.why), nullptr);
        EXPECT_FALSE(rig.store.remove("/j"));
        EXPECT_TRUE(rig.medium.exists("/j"));
    }
}

TEST(PowerCutJournal, TheCountIsSharedWithTheDrive) {
    JournalRig rig(4, 3);
    std::unique_ptr<JournalFile> f = rig.store.create("/j", rig.why);  // 1
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> bytes(512, 0x21);
    ASSERT_TRUE(f->write(0, bytes.data(), bytes.size()));                // 2
    ASSERT_EQ(rig.volume->write(9, 1, filled(1, 0x22).data()), 0);      // 3
    EXPECT_FALSE(f->flush()) << "the fourth request, from either side";  // 4
    EXPECT_EQ(rig.endings, 1);
    // Read before the refused calls below, so the 4 stands for the create, the two writes and the
    // journal's flush.
    EXPECT_EQ(rig.cut.requests(), 4u);
    // The cut came from the journal's side, yet the drive refuses as well: the two share the loss
    // of power along with the count.
    EXPECT_FALSE(rig.volume->flush());
    EXPECT_FALSE(f->write(0, bytes.data(), 1));
    uint8_t b = 0;
    EXPECT_FALSE(f->read(0, &b, 1)) << "nothing answers after the power is gone";
}

}  // namespace
}  // namespace velk::test
