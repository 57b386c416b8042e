/*
 * Tests the log writer. append_log_line adds one line with timestamp and level to the log file in
 * a given folder. Once the file has grown past log_rotation_bytes, it first shifts the file into
 * numbered copies. Any failure goes to a fallback sink instead of the file, and Capture stands in
 * for standard error by collecting what reaches that sink. log_line is also checked for keeping
 * lines whole when many threads write at once.
 */
#include "base/log.hpp"

#include <regex>
#include <thread>
#include <unistd.h>

#include <fmt/core.h>

#include <gtest/gtest.h>

#include "base/data_dir.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;
using testing::read_text;
using testing::write_text;

// Every line uses this fixed time; its last field, 5, appears as the milliseconds .005 in the
// expected text.
const LocalTime noon{2026, 12, 10, 18, 35, 12, 5};

struct Capture {
    std::vector<std::string> lines;
    LogFallback sink() {
        // The lambda captures this, so the Capture must outlive every call that is handed its
        // sink.
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

TEST(Log, AppendsTimeLevelAndMessage) {
    TempFolder temp;
    Capture stderr_lines;
    auto logs = temp / "data" / "logs";
    // The data/logs folder does not exist yet; the read below shows the call creates it.
    append_log_line(logs, LogLevel::info, "Quorvane 0.2.1 starting", noon, stderr_lines.sink());
    // A line feed inside the message is written as it is, not escaped, so one entry can span two
    // lines of the file.
    append_log_line(logs, LogLevel::warn, "two\nlines", noon, stderr_lines.sink());
    append_log_line(logs, LogLevel::error, "bad", noon, stderr_lines.sink());
    EXPECT_EQ(read_text(logs / "quorvane.log"),
              "2026-12-10 18:35:12.005 INFO Quorvane 0.2.1 starting\n"
              "2026-12-10 18:35:12.005 WARN two\nlines\n"
              "2026-12-10 18:35:12.005 ERROR bad\n");
    EXPECT_TRUE(stderr_lines.lines.empty());
}

TEST(Log, RotatesOnlyAboveTheThreshold) {
    TempFolder temp;
    Capture stderr_lines;
    auto logs = temp.path();
    // Exactly log_rotation_bytes: rotation needs strictly more, so the next append stays on the
    // same file.
    write_text(logs / "quorvane.log", std::string(log_rotation_bytes, 'a'));
    append_log_line(logs, LogLevel::info, "kept", noon, stderr_lines.sink());
    EXPECT_FALSE(std::filesystem::exists(logs / "quorvane.log.1")) << "exactly 5 MiB is not rotated";

    write_text(logs / "quorvane.log.1", "older");
    write_text(logs / "quorvane.log.2", "oldest");
    // The file now holds the threshold plus the kept line, so this append rotates first: .1 moves
    // to .2, replacing what was there, the current file becomes .1, and the line starts a new
    // file.
    append_log_line(logs, LogLevel::info, "fresh", noon, stderr_lines.sink());
    EXPECT_EQ(read_text(logs / "quorvane.log"), "2026-12-10 18:35:12.005 INFO fresh\n");
    EXPECT_EQ(std::filesystem::file_size(logs / "quorvane.log.1"), log_rotation_bytes + std::string_view("2026-12-10 18:35:12.005 INFO kept\n").size());
    EXPECT_EQ(read_text(logs / "quorvane.log.2"), "older");
    EXPECT_TRUE(stderr_lines.lines.empty());
}

TEST(Log, FailuresGoToStandardError) {
    TempFolder temp;
    Capture stderr_lines;
    write_text(temp / "file", "in the way");
    // A plain file sits where a folder must be created, so the sink gets the level and the message
    // with the system's reason appended.
    append_log_line(temp / "file" / "logs", LogLevel::warn, "lost", noon, stderr_lines.sink());
    ASSERT_EQ(stderr_lines.lines.size(), 1u);
    EXPECT_EQ(stderr_lines.lines[0], "[quorvane] WARN lost (log dir: Not a directory (os error 20))");

    // A folder where the log file should be: the open fails (as root, permissions would not).
    std::filesystem::create_directories(temp / "logs" / "quorvane.log");
    append_log_line(temp / "logs", LogLevel::info, "not written", noon, stderr_lines.sink());
    ASSERT_EQ(stderr_lines.lines.size(), 2u);
    EXPECT_EQ(stderr_lines.lines[1], "[quorvane] log open failed: Is a directory (os error 21) \u2014 not written");
}

TEST(Log, RotationFailureStillAppends) {
    TempFolder temp;
    Capture stderr_lines;
    // One byte over the threshold, so this append tries to rotate.
    write_text(temp / "quorvane.log", std::string(log_rotation_bytes + 1, 'a'));
    // A non-empty folder named like the oldest copy cannot be replaced by a file.
    std::filesystem::create_directories(temp / "quorvane.log.2" / "x");
    write_text(temp / "quorvane.log.1", "older");
    append_log_line(temp.path(), LogLevel::info, "after", noon, stderr_lines.sink());
    ASSERT_EQ(stderr_lines.lines.size(), 1u);
    EXPECT_TRUE(stderr_lines.lines[0].starts_with("[quorvane] log rotation failed: ")) << stderr_lines.lines[0];
    // The second rename still happened, and the line went to a fresh log.
    EXPECT_EQ(read_text(temp / "quorvane.log"), "2026-12-10 18:35:12.005 INFO after\n");
}

TEST(Log, ConcurrentLinesStayWhole) {
    constexpr int threads = 8, lines_each = 200;
    // The log outlives this process; the token keeps an earlier run's lines out of the count.
    const std::string token = fmt::format("concurrent{}", ::getpid());
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value so each thread keeps its own number; token is shared by reference
        // and outlives the threads because they are joined before the test goes on.
        writers.emplace_back([t, &token] {
            for (int i = 0; i < lines_each; ++i) log_line(LogLevel::info, fmt::format("{}-{}-{}-{}", token, t, i, std::string(100, 'x')));
        });
    }
    // Clearing the jthreads joins them, so every line is written before the log is searched.
    writers.clear();
    auto lines = testing::log_lines_containing(token + "-");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * lines_each));
    // Each line must match from start to end; a line torn by, or mixed with, another thread's line
    // would fail the match or change the count.
    const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO concurrent\d+-\d-\d+-x{100})");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
}  // namespace quorvane
