#pragma once
// How the process's allocator treats large blocks.

namespace quorvane {

// Documents of many megabytes cross between threads (the window's thread and the pool): with an
// allocator arena per thread and every large block mapped fresh from the system, each copy paid
// for thousands of page faults. Few arenas, and large blocks kept for reuse, make a 10 MB save or
// open cost what its disk work costs. Call once, first thing, before any thread starts.
void tune_allocator_for_documents();

// Gives the allocator's free memory back to the system: what the tuning above keeps for the next
// large document would otherwise stay with the process while it sits idle.
void release_free_memory();

}  // namespace quorvane
