#pragma once
// Hands the pages of freed memory back to the system. The allocator keeps
// what small blocks leave behind, resident, for later small blocks; after
// the run has let go of tens of megabytes of them at once (the sectors it
// planned from, once the journal holds them), the large buffers that follow
// are mapped apart, and the run's peak would count those pages twice.

namespace velk {

void return_freed_memory();

// Blocks of 64 KB and more are mapped on their own and given back as soon as
// they are freed. (The allocator otherwise raises that bound to the largest
// block freed so far: once the journal's header of tens of megabytes is
// gone, the tables and buffers that follow would come from the heap, whose
// freed pages stay resident.)
void map_large_blocks_apart();

}  // namespace velk
