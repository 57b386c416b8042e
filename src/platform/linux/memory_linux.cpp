#include "platform/memory.hpp"

#include <malloc.h>

namespace quorvane {

namespace {

// Blocks below this come from the arenas and are reused; 32 MiB is the allocator's own ceiling.
constexpr int mmap_threshold_bytes = 32 * 1024 * 1024;
// Free memory above this at the top of an arena goes back to the system.
constexpr int trim_threshold_bytes = 64 * 1024 * 1024;
// The window's thread and the pool share few arenas, so a block freed by one is reused by another.
constexpr int arena_count = 2;

}  // namespace

void tune_allocator_for_documents() {
    ::mallopt(M_ARENA_MAX, arena_count);
    ::mallopt(M_MMAP_THRESHOLD, mmap_threshold_bytes);
    ::mallopt(M_TRIM_THRESHOLD, trim_threshold_bytes);
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace quorvane
