#pragma once
// The three ways the program writes a local time.

#include <string>

#include "platform/clock.hpp"

namespace quorvane {

// "2026-12-10 18:35:12.345", the time of a log line.
std::string format_log_time(const LocalTime& time);

// "2026-12-10", a day of use.
std::string format_date(const LocalTime& time);

// "20261210-183512", the time in the name of a set-aside store file.
std::string format_file_stamp(const LocalTime& time);

}  // namespace quorvane
