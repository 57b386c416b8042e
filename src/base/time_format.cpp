/*
 * Formats a LocalTime with zero-padded fields in three forms: a log time with milliseconds, a
 * plain date, and a compact stamp with only one dash.
 */
#include "base/time_format.hpp"

#include <fmt/core.h>

namespace quorvane {

std::string format_log_time(const LocalTime& t) {
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                       t.millisecond);
}

std::string format_date(const LocalTime& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

std::string format_file_stamp(const LocalTime& t) {
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace quorvane
