/*
 * Checks the parsers of /proc/<pid>/stat lines and /proc/stat text, and the conversion of a
 * process's start ticks into a creation time counted in 100-ns units.
 */
#include "platform/proc_stat.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

std::string stat_line(const std::string& pid_and_name) {
    // Fields 3 to 22 of proc(5): state, ppid, pgrp, session, 15 more, then starttime (22).
    return pid_and_name + " S 1 40 40 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 123456 1000 200";
}

TEST(ProcStat, ReadsTheFieldsWhateverTheNameHolds) {
    struct Case {
        std::string line;
        std::string comm;
    };
    // The third and fourth cases show that the name runs from the '(' after the pid to the last
    // ')', so a name holding parentheses or fields is kept whole, and an empty name is allowed.
    const Case cases[] = {
        {stat_line("42 (bash)"), "bash"},
        {stat_line("42 (my prog)"), "my prog"},
        {stat_line("42 (a) S 9 9 9 (b)"), "a) S 9 9 9 (b"},
        {stat_line("42 ()"), ""},
    };
    for (const auto& c : cases) {
        auto stat = parse_proc_stat(c.line);
        ASSERT_TRUE(stat) << c.line;
        EXPECT_EQ(stat->pid, 42u);
        EXPECT_EQ(stat->comm, c.comm);
        EXPECT_EQ(stat->state, 'S');
        EXPECT_EQ(stat->parent_pid, 1u);
        EXPECT_EQ(stat->group_id, 40u);
        EXPECT_EQ(stat->session_id, 40u);
        EXPECT_EQ(stat->start_ticks, 123456u);
    }
}

TEST(ProcStat, RefusesDamagedLines) {
    // Refused: empty, no parentheses, a pid that is not a number or is negative, too few fields,
    // and a name never closed.
    for (std::string line : {std::string(), std::string("42 bash S 1"), stat_line("x (bash)"), stat_line("-1 (bash)"),
                             std::string("42 (bash) S 1 2 3"), std::string("42 (bash")}) {
        EXPECT_FALSE(parse_proc_stat(line)) << line;
    }
}

TEST(ProcStat, BootTimeComesFromTheBtimeLine) {
    EXPECT_EQ(parse_boot_time("cpu  1 2 3\nbtime 1765000000\nprocesses 5\n"), 1765000000u);
    EXPECT_FALSE(parse_boot_time("cpu  1 2 3\nprocesses 5\n"));
    EXPECT_FALSE(parse_boot_time("btime soon\n"));
}

TEST(ProcStat, CreationTimeCountsFrom1601In100NsUnits) {
    // 1970-01-01 is 11,644,473,600 s after 1601-01-01; 250 ticks at 100 Hz are 2.5 s.
    EXPECT_EQ(creation_time_from_ticks(0, 0, 100), 116444736000000000ULL);
    // A boot at 10 s plus 250 ticks at 100 Hz is 12.5 s past the epoch, which is 125,000,000 units
    // of 100 ns.
    EXPECT_EQ(creation_time_from_ticks(10, 250, 100), 116444736000000000ULL + 125'000'000ULL);
}

}  // namespace
}  // namespace quorvane
