#pragma once
// Reading the text of /proc: one line of /proc/<pid>/stat, /proc/stat, the lists of cmdline and
// environ. Pure, so that odd process names can be tested.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct ProcStat {
    std::uint32_t pid = 0;
    std::string comm;            // the name between the parentheses; may hold blanks and ')'
    char state = '?';
    std::uint32_t parent_pid = 0;
    std::uint32_t group_id = 0;
    std::uint32_t session_id = 0;
    std::uint64_t start_ticks = 0;  // clock ticks since boot
};

std::optional<ProcStat> parse_proc_stat(std::string_view line);

// The boot time in seconds since 1970 from the text of /proc/stat ("btime" line).
std::optional<std::uint64_t> parse_boot_time(std::string_view proc_stat_text);

// Start ticks since boot, turned into 100-ns units since 1601 as creation times are recorded.
std::uint64_t creation_time_from_ticks(std::uint64_t boot_seconds, std::uint64_t start_ticks, std::uint64_t ticks_per_second);

// The entries of /proc/<pid>/cmdline or /proc/<pid>/environ, each ended by a NUL byte (the last
// one may lack it), as views into the text.
std::vector<std::string_view> nul_separated(std::string_view text);

}  // namespace quorvane
