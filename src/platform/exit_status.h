#pragma once
// The exit statuses of velk, in one place.
namespace velk {

// A complete run, a relocation the user aborted, the usage text, --version.
inline constexpr int EXIT_STATUS_DONE = 0;
// Every failure, whatever its cause (the reason has been said).
inline constexpr int EXIT_STATUS_FAILED = 255;
// A simulated power cut (VELK_POWER_CUT) ended the process, without a word.
inline constexpr int EXIT_STATUS_POWER_CUT = 99;

}  // namespace velk
