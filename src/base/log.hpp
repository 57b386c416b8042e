#pragma once
// The back end's log: "quorvane.log" in the folder "logs" of the data folder, one line per call,
// rotated above 5 MiB into ".1" and ".2". Logging never fails its caller; what can't reach the
// file goes to standard error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/clock.hpp"

namespace quorvane {

enum class LogLevel { info, warn, error };

std::string_view level_name(LogLevel level);

// A log above this many bytes is rotated before the next line; one of exactly this size is not.
constexpr std::uint64_t log_rotation_bytes = 5 * 1024 * 1024;

// Receives each line that could not go to the log file (standard error in the program).
using LogFallback = std::function<void(std::string_view line)>;

// One line into the log folder, rotating first when due. Not locked: log_line serialises calls.
void append_log_line(const std::filesystem::path& log_folder, LogLevel level, std::string_view message,
                     const LocalTime& now, const LogFallback& fallback);

// The process-wide log: callable from any thread, before and after the application state exists.
void log_line(LogLevel level, std::string_view message);

}  // namespace quorvane
