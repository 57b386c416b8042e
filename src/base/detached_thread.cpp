#include "base/detached_thread.hpp"

#include <fmt/core.h>

#include "base/log.hpp"

namespace quorvane {

void log_escaped_failure(std::string_view what, std::string_view reason) {
    // Logging itself must not throw out of the thread's last line of defence.
    try {
        log_line(LogLevel::error, fmt::format("{} failed: {}", what, reason));
    } catch (...) {
    }
}

}  // namespace quorvane
