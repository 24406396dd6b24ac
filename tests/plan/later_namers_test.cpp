// The up-front index of later entries that name the same first cluster must
// answer exactly what a scan of every later entry through the store answers,
// on sound tables and on damaged ones.
#include <gtest/gtest.h>

#include <functional>

#include "memory/memory.h"
#include "plan/later_namers.h"
#include "plan/plan_volume.h"

namespace velk {
namespace {

using test::PlanVolume;

// One volume for the comparison. setup has to call build itself, because some cases damage entries
// that exist only after it.
struct NamersCase {
    const char* what;
    std::function<void(PlanVolume&)> setup;  // declares and builds the volume
};
void PrintTo(const NamersCase& c, std::ostream* os) { *os << c.what; }

const NamersCase kCases[] = {
    {"nested directories: dot and child dotdot entries",
     [](PlanVolume& v) {
         // Four entries name cluster 4: SUB itself, its dot entry, and the dotdot entries of IN1
         // and IN2.
         const int sub = v.dir("SUB", {4});
         const int in1 = v.dir("IN1", {5}, sub);
         v.dir("IN2", {6}, sub);
         v.file("A.TXT", {7}, in1);
         v.file("B.TXT", {8, 9}, sub);
         v.build();
     }},
    {"files without a chain all name cluster 0",
     [](PlanVolume& v) {
         // The dotdot entry of D also names 0, since D lies in the root, so it joins the three
         // empty files.
         v.file("E1.TXT", {}, PlanVolume::ROOT, 0);
         const int d = v.dir("D", {3});
         v.file("E2.TXT", {}, d, 0);
         v.file("E3.TXT", {}, PlanVolume::ROOT, 0);
         v.build();
     }},
    {"a later file naming a directory's cluster is a member without a dot",
     [](PlanVolume& v) {
         // F is declared with a sound chain and redirected to D's cluster 3 only after build.
         const int d = v.dir("D", {3});
         const int f = v.file("F.TXT", {4}, d);
         v.build();
         v.set_first(v.entry(f), 3);
     }},
    {"a dot entry renamed away leaves only a plain member",
     [](PlanVolume& v) {
         const int d = v.dir("D", {3});
         v.file("F.TXT", {4}, d);
         v.build();
         v.rename(v.dot(d), "XDOT       ");
     }},
    {"empty table", [](PlanVolume& v) { v.build(); }},
};

class LaterNamersTable : public ::testing::TestWithParam<NamersCase> {};

TEST_P(LaterNamersTable, AgreesWithAScanOfTheStore) {
    PlanVolume v(100);
    GetParam().setup(v);
    // Made after setup, so that the index sees the changed names and clusters.
    const LaterNamers namers(v.ctx);
    const uint16_t n = v.ctx.tbl.dir_count;
    for (uint32_t i = 0; i < n; ++i) {
        const DirEntry me = v.get(static_cast<uint16_t>(i));
        std::vector<uint16_t> scanned;
        // Begins behind the entry itself, as the index reports later namers only.
        for (uint32_t s = i + 1; s < n; ++s)
            if (entry_first_cluster(v.get(static_cast<uint16_t>(s))) == entry_first_cluster(me))
                scanned.push_back(static_cast<uint16_t>(s));
        std::vector<uint16_t> indexed;
        // 0 can mean the end here, because entry 0 is never later than another entry.
        for (uint16_t s = namers.next(static_cast<uint16_t>(i)); s != 0; s = namers.next(s))
            indexed.push_back(s);
        EXPECT_EQ(indexed, scanned) << "entry " << i;
        // Only the first name byte counts, so dotdot entries are flagged as well as dot entries.
        EXPECT_EQ(namers.dot(static_cast<uint16_t>(i)), me[0] == 0x2E) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LaterNamersTable, ::testing::ValuesIn(kCases), test::RowName());

}  // namespace
}  // namespace velk
