/*
 * Checks how two environment variables turn into the expanded and extended memory that a run
 * offers. The factory functions return either an object or null and report separately, through a
 * Status, whether the setting was understood. The last test starts the real program to show that a
 * bad setting ends it with an error before any output.
 */
#include <gtest/gtest.h>

#include "dos_standins/host_extended_memory.h"
#include "support/fake_platform.h"
#include "support/process_runner.h"

namespace velk {
namespace {

struct SettingCase {
    const char* name;
    const char* value;  // nullptr: unset
    // Together with error this separates two reasons for a null result: the user asked for none,
    // or the value was refused. Both are never true in one row.
    bool installed;
    bool error;
    // Pages in the first test and KB in the second; it is compared only when an object was made.
    uint16_t amount;
};

TEST(HostExtendedMemory, EmsFromVelkEmsPages) {
    const SettingCase cases[] = {
        {"unset_gives_2048_pages", nullptr, true, false, 2048},
        {"number_sets_free_pages", "10", true, false, 10},
        {"zero_installs_a_manager_without_pages", "0", true, false, 0},
        {"none_removes_the_manager", "none", false, false, 0},
        {"text_is_refused", "lots", false, true, 0},
        {"beyond_16_bits_is_refused", "65536", false, true, 0},
        {"empty_is_refused", "", false, true, 0},
    };
    for (const SettingCase& c : cases) {
        test::MapEnvironment env;
        // Unset and empty are different cases: the first gives the default, the second is an
        // error.
        if (c.value) env.vars["VELK_EMS_PAGES"] = c.value;
        Status set;
        std::unique_ptr<EmsManager> ems = make_host_ems(env, set);
        EXPECT_EQ(ems != nullptr, c.installed) << c.name;
        EXPECT_EQ(!set.ok(), c.error) << c.name;
        // The text must be empty exactly when the status is good, so a caller may rely on either.
        EXPECT_EQ(!set.text().empty(), c.error) << c.name;
        if (ems) {
            EXPECT_EQ(ems->free_pages(), c.amount) << c.name;
        }
    }
}

// 65535 is the largest amount a 16-bit register can report, so it is both the default and the
// limit. The upper-case NONE shows that the word is matched without regard to case.
TEST(HostExtendedMemory, XmsFromVelkXmsKb) {
    const SettingCase cases[] = {
        {"unset_gives_65535_kb", nullptr, true, false, 65535},
        {"number_sets_largest_block", "300", true, false, 300},
        {"none_removes_the_driver", "NONE", false, false, 0},
        {"beyond_65535_is_refused", "70000", false, true, 0},
        {"negative_is_refused", "-5", false, true, 0},
    };
    for (const SettingCase& c : cases) {
        test::MapEnvironment env;
        if (c.value) env.vars["VELK_XMS_KB"] = c.value;
        Status set;
        std::unique_ptr<XmsDriver> xms = make_host_xms(env, set);
        EXPECT_EQ(xms != nullptr, c.installed) << c.name;
        EXPECT_EQ(!set.ok(), c.error) << c.name;
        EXPECT_EQ(!set.text().empty(), c.error) << c.name;
        if (xms) {
            EXPECT_EQ(xms->free_kb(), c.amount) << c.name;
        }
    }
}

// A setting that is not understood stops the command before it does
// anything else.
TEST(HostExtendedMemory, TheCommandRefusesASettingItDoesNotUnderstand) {
    const struct {
        const char* variable;
        const char* value;
    } cases[] = {{"VELK_EMS_PAGES", "many"}, {"VELK_XMS_KB", "99999"}};
    // Both values fail in different ways, one as no number and one as too large, and must end the
    // program alike.
    for (const auto& c : cases) {
        test::TempDir dir;
        test::ProcessResult r = test::run_process({VELK_BINARY, {"-xp", "C:"}, {{c.variable, c.value}}, "", dir.path()});
        EXPECT_EQ(r.exit_status, 255) << c.variable;
        EXPECT_EQ(r.out, "") << c.variable;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // error line begins with the program name and the variable.
        EXPECT_EQ(r.err.rfind(std::string("velk: ") + c.variable, 0), 0u) << r.err;
    }
}

}  // namespace
}  // namespace velk
