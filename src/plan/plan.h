#pragma once
// Analysis and planning: the chain check and placement plan (normal mode),
// the high-speed plan (-h), and name pattern matching.
#include <array>
#include <cstdint>
#include <string>

#include "run_context.h"

namespace velk {

extern const std::array<const char*, 9> analysis_msgs;

// 0 with a complete plan, -1 after printing its message.
int check_and_plan(RunContext& ctx);
int high_speed_plan(RunContext& ctx);

// Entry name as NAME.EXT into name_buf (13 bytes); the dot is always there.
void build_name(const DirEntry& record, char name_buf[13]);
// 1 when the name matches the pattern, else 0.
int match_name(const char* pattern, const char* name);

// After "Bad FAT ID.": what FAT entry 1 holds, what its flags mean, and how
// to set it. Empty when entry 1 is as it should be.
std::string bad_fat_id_note(RunContext& ctx);

}  // namespace velk
