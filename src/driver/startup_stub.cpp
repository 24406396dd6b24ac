// Placeholder until this piece is built; replaced, not extended.
#include "driver/driver.h"

namespace velk {

void set_defaults(RunContext&) {}
void parse_command_line(RunContext&, const std::vector<std::string>&) {}
void parse_option(RunContext&, const char*) {}
void print_usage(RunContext&) {}
bool take_long_options(RunContext&, std::vector<std::string>&) { return true; }
// parse_command_line turns a nonzero result into ERR_PATTERN.
int add_fix_pattern(RunContext&, const std::string&) { return -1; }
int add_pre_pattern(RunContext&, const std::string&) { return -1; }
uint8_t parse_attr_spec(const std::string&) { return 0; }
void read_data_file(RunContext&, const std::string&) {}
// A negative result makes velk_main explain the refusal and return the failed status before any
// journal is opened or drive loaded.
int run_startup(RunContext&, std::vector<std::string>) { return -1; }

}  // namespace velk
