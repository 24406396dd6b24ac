#pragma once
// Copies to and from a file mapping that report a bus error instead of dying
// of it. A mapped page that cannot be brought in (an I/O error, a page past
// the end of a file another program cut short, no room to fill a hole) raises
// SIGBUS on the instruction that touches it; inside these copies that signal
// ends the copy and the copy returns false, so the caller sees a failed
// transfer as it would from pread or pwrite. A SIGBUS anywhere else keeps its
// usual meaning.
#include <cstddef>

namespace velk {

// memcpy(dst, src, len); false when a bus error stopped it part way (`dst`
// then holds some of the bytes).
bool copy_guarding_bus_errors(void* dst, const void* src, size_t len);

}  // namespace velk
