// Placeholder until this piece is built; replaced, not extended.
#include "plan/plan.h"

namespace velk {

const std::array<const char*, 9> analysis_msgs{};
int check_and_plan(RunContext&) { return -1; }
int high_speed_plan(RunContext&) { return -1; }
void build_name(const DirEntry&, char name_buf[13]) { name_buf[0] = 0; }
int match_name(const char*, const char*) { return 0; }

}  // namespace velk
