#include "base/log.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fmt/core.h>

#include "base/data_dir.hpp"
#include "base/time_format.hpp"
#include "platform/fs.hpp"

namespace quorvane {

namespace {

constexpr const char* log_file_name = "quorvane.log";

void rotate(const std::filesystem::path& log_file, const LogFallback& fallback) {
    auto first = std::filesystem::path(log_file).concat(".1");
    auto second = std::filesystem::path(log_file).concat(".2");
    // A rename of a file that is not there is no failure: there is simply nothing to keep.
    for (auto [from, to] : {std::pair{first, second}, std::pair{log_file, first}}) {
        auto moved = rename_replace(from, to);
        if (!moved && moved.error().code != ENOENT) fallback(fmt::format("[quorvane] log rotation failed: {}", moved.error().message));
    }
}

void write_to_stderr(std::string_view line) {
    // Standard error often leads nowhere for a windowed program; a failed write is dropped.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::info: return "INFO";
        case LogLevel::warn: return "WARN";
        case LogLevel::error: return "ERROR";
    }
    return "INFO";
}

void append_log_line(const std::filesystem::path& log_folder, LogLevel level, std::string_view message,
                     const LocalTime& now, const LogFallback& fallback) {
    if (auto created = create_folders(log_folder); !created) {
        fallback(fmt::format("[quorvane] {} {} (log dir: {})", level_name(level), message, created.error().message));
        return;
    }
    auto log_file = log_folder / log_file_name;
    if (auto size = size_of_file(log_file); size && *size > log_rotation_bytes) rotate(log_file, fallback);

    auto line = fmt::format("{} {} {}\n", format_log_time(now), level_name(level), message);
    auto file = open_for_append(log_file);
    if (!file) {
        fallback(fmt::format("[quorvane] log open failed: {} \u2014 {}", file.error().message, message));
        return;
    }
    if (auto written = write_all(file->get(), line); !written) {
        fallback(fmt::format("[quorvane] log write failed: {}", written.error().message));
    }
}

void log_line(LogLevel level, std::string_view message) {
    // The one process-wide lock of the log: each call, rotation included, is one indivisible step.
    static std::mutex log_lock;
    std::lock_guard lock(log_lock);
    auto folder = data_dir();
    if (!folder) {
        // No folder that is safe to write to: the line goes to standard error only.
        write_to_stderr(fmt::format("[quorvane] {} {}", level_name(level), message));
        return;
    }
    append_log_line(*folder / "logs", level, message, local_now(), write_to_stderr);
}

}  // namespace quorvane
