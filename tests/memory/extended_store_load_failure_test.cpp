// Runs that obtained the EMS handle or XMS block and then failed while
// loading: the failure exit gives it back.
#include <gtest/gtest.h>

#include "memory/extended_run_support.h"

namespace velk::test {
namespace {

void fail_fat_read(HostRun& r, const fixture::Layout& l) {
    r.env.vars["VELK_FAIL_READ"] = std::to_string(l.fat_start);
}

TEST(ExtendedStoreRun, ReleasedWhenTheLoadFails) {
    const std::vector<uint8_t> image = crowded_floppy();
    ASSERT_FALSE(image.empty());
    ASSERT_GT(entries_on(image), 512u);
    expect_released(
        image,
        {
            {"ems_fat_unreadable", {"-a", "-xp", "C:"}, "", fail_fat_read, 255, "Error : Can't get FAT.\n", true},
            {"xms_fat_unreadable", {"-a", "-xt", "C:"}, "", fail_fat_read, 255, "Error : Can't get FAT.\n", true},
            {"xms_too_many_entries_for_1_kb", {"-a", "-xt1", "C:"}, "", nullptr, 255,
             "Error : Can't get Dir or too many Files & Dir. \n", true},
            {"ems_too_many_entries_for_1_page", {"-a", "-xp1", "C:"}, "", nullptr, 255,
             "Error : Can't get Dir or too many Files & Dir. \n", true},
            {"ems_leftover_handle_with_no_page_free", {"-a", "-xp", "C:"}, "",
             [](HostRun& r, const fixture::Layout&) {
                 // An earlier run's VELK$$$$ holds every page: it is opened
                 // with capacity 0, and deallocated at the end of this run.
                 ASSERT_TRUE(ems_open(r.ems, r.ems.free_pages(), "VELK$$$$"));
             },
             255, "Error : Can't get Dir or too many Files & Dir. \n", true},
            {"xms_no_memory_free_at_all", {"-a", "-xt", "C:"}, "", nullptr, 255,
             "Error : Can't get Dir or too many Files & Dir. \n", true, 0},
            {"ems_not_present_obtains_nothing", {"-a", "-xp", "C:"}, "",
             [](HostRun& r, const fixture::Layout&) { r.ems_installed = false; }, 255,
             "Error : EMS is not present.\n", false},
        });
}

}  // namespace
}  // namespace velk::test
