#include "platform/process_snapshot.hpp"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/proc_stat.hpp"

namespace quorvane {

namespace {

std::optional<ProcessEntry> read_entry(const std::filesystem::path& folder) {
    // Any failure here means the process ended (or became unreadable) after /proc was listed:
    // it is no longer there to be busy, so it is simply not part of the snapshot.
    auto line = read_file(folder / "stat");
    if (!line) return std::nullopt;
    auto stat = parse_proc_stat(*line);
    if (!stat) return std::nullopt;

    // The kernel cuts the stat name to 15 bytes, so the executable's own file name is preferred.
    // The exe link cannot be read for kernel threads or, without privileges, for other users'
    // processes; those fall back to the stat name.
    std::error_code error;
    auto exe = std::filesystem::read_symlink(folder / "exe", error);
    std::string name = !error && !exe.filename().empty() ? exe.filename().string() : stat->comm;
    // A program whose file was replaced while it ran (an upgrade) still has its name.
    constexpr std::string_view deleted_mark = " (deleted)";
    if (!error && name.ends_with(deleted_mark)) name.resize(name.size() - deleted_mark.size());
    std::string first_argument;
    if (name == "dotnet") {
        auto arguments = process_command_line(stat->pid);
        if (arguments && arguments->size() > 1) first_argument = std::move((*arguments)[1]);
    }
    return ProcessEntry{std::move(name), stat->pid, stat->parent_pid, std::move(first_argument)};
}

// A process id written in decimal, nothing else.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return pid;
}

}  // namespace

Result<std::vector<std::uint32_t>> running_process_ids() {
    auto names = list_folder("/proc");
    if (!names) return fail(names.error());
    std::vector<std::uint32_t> ids;
    ids.reserve(names->size());
    for (const auto& name : *names) {
        // Only the all-digit entries are processes; "self" and "thread-self" would list this
        // process a second time.
        if (auto pid = parse_pid(name)) ids.push_back(*pid);
    }
    return ids;
}

Result<std::vector<std::string>> process_command_line(std::uint32_t pid) {
    auto text = read_file(std::filesystem::path("/proc") / std::to_string(pid) / "cmdline");
    if (!text) return fail(text.error());
    std::vector<std::string> arguments;
    for (const auto argument : nul_separated(*text)) arguments.emplace_back(argument);
    return arguments;
}

Result<std::vector<ProcessEntry>> snapshot_processes() {
    auto ids = running_process_ids();
    if (!ids) return fail(ids.error());
    std::vector<ProcessEntry> entries;
    entries.reserve(ids->size());
    for (const auto pid : *ids) {
        if (auto entry = read_entry(std::filesystem::path("/proc") / std::to_string(pid))) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<ProcessEntry> child_processes(std::uint32_t pid) {
    const auto process = std::filesystem::path("/proc") / std::to_string(pid);
    auto threads = list_folder(process / "task");
    if (!threads) return {};
    // Each thread lists the children it started, as ids separated by blanks.
    std::vector<ProcessEntry> children;
    for (const auto& thread : *threads) {
        auto listed = read_file(process / "task" / thread / "children");
        if (!listed) continue;
        std::string_view rest = *listed;
        while (!rest.empty()) {
            auto blank = rest.find(' ');
            auto child = parse_pid(rest.substr(0, blank));
            rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
            if (!child) continue;
            if (auto entry = read_entry(std::filesystem::path("/proc") / std::to_string(*child))) children.push_back(std::move(*entry));
        }
    }
    return children;
}

}  // namespace quorvane
