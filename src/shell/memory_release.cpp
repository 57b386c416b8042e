#include "shell/memory_release.hpp"

#include <optional>

#include "platform/memory.hpp"

namespace quorvane {

namespace {

// Calls and answers this large are a document's text, whole or a backup's part; the many small
// ones (keys, listings) neither count nor postpone the release.
constexpr std::size_t counted_crossing_bytes = 64 * 1024;
// Once this much has crossed since the last release, the freed blocks are worth giving back.
constexpr std::size_t release_after_bytes = 1024 * 1024;
// Quiet this long after the last large one: a save follows an open, a backup part the one before.
constexpr std::chrono::milliseconds quiet_before_release{2000};

// How long until the free memory is due to go back, or nullopt when it is due now.
std::optional<std::chrono::milliseconds> quiet_time_left(std::chrono::steady_clock::time_point last_large,
                                                         std::chrono::steady_clock::time_point now) {
    const auto due = last_large + quiet_before_release;
    if (now >= due) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

}  // namespace

MemoryRelease::~MemoryRelease() {
    if (m_timer != 0) g_source_remove(m_timer);
}

void MemoryRelease::note_crossing(std::size_t bytes) {
    if (bytes < counted_crossing_bytes) return;
    m_last_large = std::chrono::steady_clock::now();
    m_bytes_since_release += bytes;
    // A timer already armed finds the later crossing when it fires and waits on.
    if (m_bytes_since_release >= release_after_bytes && m_timer == 0) arm(quiet_before_release);
}

void MemoryRelease::arm(std::chrono::milliseconds delay) {
    m_timer = g_timeout_add(static_cast<guint>(delay.count()), on_timer, this);
}

gboolean MemoryRelease::on_timer(gpointer self) {
    auto* release = static_cast<MemoryRelease*>(self);
    release->m_timer = 0;
    if (auto left = quiet_time_left(release->m_last_large, std::chrono::steady_clock::now())) {
        release->arm(*left);
    } else {
        release_free_memory();
        release->m_bytes_since_release = 0;
    }
    return G_SOURCE_REMOVE;
}

}  // namespace quorvane
