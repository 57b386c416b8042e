/*
 * Reads the real-time clock once and splits it into local date, time and milliseconds.
 */
#include "platform/clock.hpp"

#include <ctime>

namespace quorvane {

LocalTime local_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0; 999,999,999 ns gives millisecond 999.
    return LocalTime{
        .year = local.tm_year + 1900,
        .month = local.tm_mon + 1,
        .day = local.tm_mday,
        .hour = local.tm_hour,
        .minute = local.tm_min,
        .second = local.tm_sec,
        .millisecond = static_cast<int>(now.tv_nsec / 1'000'000),
    };
}

}  // namespace quorvane
