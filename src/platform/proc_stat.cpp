/*
 * Parses text the kernel writes about processes: a /proc/<pid>/stat line into a ProcStat, the
 * btime line of /proc/stat, and NUL-separated lists. It also turns a process's start ticks into
 * 100-ns units since 1601. Nothing here reads a file, and the returned views point into the
 * caller's text, which must outlive them.
 */
#include "platform/proc_stat.hpp"

#include <charconv>
#include <vector>

namespace quorvane {

namespace {

template <class T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    // from_chars takes no leading blank or '+', so " 5", "+5" or an empty text give none, as do
    // trailing characters and a value too large for T.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Blanks and line ends alike separate fields; a run of them yields no empty field.
std::vector<std::string_view> split_blanks(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

// Seconds from 1601-01-01 to 1970-01-01, the offset between the two epochs.
constexpr std::uint64_t epoch_offset_seconds = 11644473600ULL;
constexpr std::uint64_t units_per_second = 10'000'000ULL;  // 100-ns units

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
    // The name is written raw between parentheses and may itself contain ") ", so the last
    // closing parenthesis ends it.
    auto open = line.find('(');
    auto close = line.rfind(')');
    // A line with the parentheses out of order, such as ")(", is refused.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;

    auto pid_text = line.substr(0, open);
    while (!pid_text.empty() && pid_text.back() == ' ') pid_text.remove_suffix(1);
    auto pid = parse_number<std::uint32_t>(pid_text);
    if (!pid) return std::nullopt;

    // Fields after the name, counted from 3 (state) as proc(5) numbers them.
    auto rest = split_blanks(line.substr(close + 1));
    // rest[0] is field 3, so starttime, field 22, sits at index 19.
    constexpr std::size_t state = 0, ppid = 1, pgrp = 2, session = 3, starttime = 19;
    if (rest.size() <= starttime || rest[state].size() != 1) return std::nullopt;

    ProcStat stat;
    stat.pid = *pid;
    stat.comm = std::string(line.substr(open + 1, close - open - 1));
    stat.state = rest[state][0];
    auto parent = parse_number<std::uint32_t>(rest[ppid]);
    auto group = parse_number<std::uint32_t>(rest[pgrp]);
    auto sid = parse_number<std::uint32_t>(rest[session]);
    auto start = parse_number<std::uint64_t>(rest[starttime]);
    if (!parent || !group || !sid || !start) return std::nullopt;
    stat.parent_pid = *parent;
    stat.group_id = *group;
    stat.session_id = *sid;
    stat.start_ticks = *start;
    return stat;
}

std::optional<std::uint64_t> parse_boot_time(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        auto line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // Only the first "btime " line counts: a bad number there gives none, without searching
        // further.
        if (line.starts_with("btime ")) return parse_number<std::uint64_t>(line.substr(6));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return std::nullopt;
}

std::uint64_t creation_time_from_ticks(std::uint64_t boot_seconds, std::uint64_t start_ticks, std::uint64_t ticks_per_second) {
    // For example, boot 1000 s with 250 ticks at 100 per second gives 11644474600 * 10^7 + 250 *
    // 100000 = 116444746025000000.
    return (epoch_offset_seconds + boot_seconds) * units_per_second + start_ticks * (units_per_second / ticks_per_second);
}

std::vector<std::string_view> nul_separated(std::string_view text) {
    std::vector<std::string_view> entries;
    while (!text.empty()) {
        const auto end = text.find('\0');
        entries.push_back(text.substr(0, end));
        // A final NUL adds no empty entry: "a\0b\0" gives {"a", "b"}, while "a\0\0b" gives {"a",
        // "", "b"}.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return entries;
}

}  // namespace quorvane
