#pragma once
// Large documents cross the bridge as calls and answers many megabytes long, and the allocator
// keeps what they freed for the next one. Once none has crossed for a while, that memory goes
// back to the system: a burst of saves keeps its speed, an idle window does not hold its peak.

#include <chrono>
#include <cstddef>

#include <glib.h>

namespace quorvane {

// Main thread only: notes the size of each call and answer, and releases the free memory once the
// large ones have stopped.
class MemoryRelease {
public:
    MemoryRelease() = default;
    MemoryRelease(const MemoryRelease&) = delete;
    MemoryRelease& operator=(const MemoryRelease&) = delete;
    ~MemoryRelease();

    void note_crossing(std::size_t bytes);

private:
    static gboolean on_timer(gpointer self);
    void arm(std::chrono::milliseconds delay);

    std::chrono::steady_clock::time_point m_last_large{};
    std::size_t m_bytes_since_release = 0;
    guint m_timer = 0;
};

}  // namespace quorvane
