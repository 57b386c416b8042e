#pragma once
// The wall clock in local time, for log lines, set-aside names and the day of use.

namespace quorvane {

struct LocalTime {
    int year = 0;
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

LocalTime local_now();

}  // namespace quorvane
