#pragma once
// Hands the pages of freed memory back to the system. The allocator keeps
// what small blocks leave behind, resident, for later small blocks; after
// the run has let go of tens of megabytes of them at once (the sectors it
// planned from, once the journal holds them), the large buffers that follow
// are mapped apart, and the run's peak would count those pages twice.

namespace velk {

void return_freed_memory();

}  // namespace velk
