// The terminals with the real PowerShell 7 and Claude Code, with no view attached: the terminal
// itself answers the line editor's cursor-position queries, as it does for a hidden tab.

#include <regex>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "platform/process_snapshot.hpp"
#include "support/shell_under_test.hpp"
#include "terminal_fixture.hpp"

namespace quorvane {
namespace {

using namespace terminal_tests;

std::string chosen_pwsh() {
    auto shell = testing::shell_under_test();
    return shell ? shell->pwsh.string() : std::string();
}

// A cursor report typed into the shell shows in its echo as "[row;columnR".
const std::regex stray_cursor_report("[0-9]+;[0-9]+R");

class RealShellTest : public TerminalTest {
protected:
    RealShellTest() : TerminalTest(chosen_pwsh()) {}

    void SetUp() override {
        auto shell = testing::shell_under_test();
        ASSERT_TRUE(shell) << shell.error().message;
        if (!shell->real) GTEST_SKIP() << "no .NET SDK here: the other terminal tests run the stand-in pwsh";
    }

    std::string work() const { return fs::canonical(h.data_folder().parent_path() / "work").string(); }
    std::string prompt() const { return "PS " + work() + "> "; }

    std::string kept(const std::string& id) {
        auto terminal = find_terminal(*h.state().registry, id).value();
        std::lock_guard lock(terminal->output_mutex);
        return read_since(terminal->output, 0).data;
    }

    // Whether the kept output shows the text at least count times.
    bool kept_output_shows_times(const std::string& id, const std::string& text, int count) {
        auto occurrences = [&] {
            std::string output = kept(id);
            int found = 0;
            for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++found;
            return found;
        };
        return eventually([&] { return occurrences() >= count; }, event_timeout);
    }

    // Starts PowerShell and waits for its first prompt, telling how long that took.
    std::string start_to_prompt(json extra = json::object()) {
        auto started = std::chrono::steady_clock::now();
        auto id = spawn(std::move(extra));
        EXPECT_TRUE(kept_output_shows(id, prompt())) << kept(id);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::cerr << "PowerShell's first prompt, no view attached: " << took.count() << " ms\n";
        return id;
    }

    void expect_no_stray_input(const std::string& id) {
        EXPECT_FALSE(std::regex_search(kept(id), stray_cursor_report)) << kept(id);
    }
};

TEST_F(RealShellTest, StartsToItsPromptInTheWorkfolderAndRunsACommand) {
    auto id = start_to_prompt();
    // The string is built in the shell, so the echo of the typed line never shows the output.
    type(id, "Write-Output (\"hel\" + \"lo-\" + 6*7)\r");
    EXPECT_TRUE(kept_output_shows(id, "hello-42"));
    type(id, "Write-Output (\"cwd=\" + (Get-Location).Path + \"=\")\r");
    EXPECT_TRUE(kept_output_shows(id, "cwd=" + work() + "="));
    EXPECT_TRUE(kept_output_shows_times(id, prompt(), 3));
    expect_no_stray_input(id);
}

TEST_F(RealShellTest, ResizeIsSeenByTheHost) {
    auto id = start_to_prompt();
    ASSERT_TRUE(h.call("terminal_resize", {{"id", id}, {"cols", 100}, {"rows", 30}}));
    type(id, "Write-Output (\"size=\" + $Host.UI.RawUI.WindowSize.Width + \"x\" + $Host.UI.RawUI.WindowSize.Height)\r");
    EXPECT_TRUE(kept_output_shows(id, "size=100x30")) << kept(id);
    expect_no_stray_input(id);
}

TEST_F(RealShellTest, CtrlCInterruptsStartSleep) {
    auto id = start_to_prompt();
    type(id, "Write-Output (\"sle\" + \"eping\"); Start-Sleep -Seconds 60; Write-Output (\"not \" + \"interrupted\")\r");
    ASSERT_TRUE(kept_output_shows(id, "sleeping"));
    type(id, "\x03");
    // Back at the prompt long before the minute is over.
    ASSERT_TRUE(kept_output_shows_times(id, prompt(), 2)) << kept(id);
    type(id, "Write-Output (\"aft\" + \"er\")\r");
    EXPECT_TRUE(kept_output_shows(id, "after"));
    EXPECT_EQ(kept(id).find("not interrupted"), std::string::npos);
}

TEST_F(RealShellTest, ExitCodeArrives) {
    auto id = start_to_prompt();
    type(id, "exit 3\r");
    auto exit = exit_of(id);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->payload["code"], 3);
}

TEST_F(RealShellTest, BusyCheckNamesTheRunningChild) {
    auto id = start_to_prompt();
    EXPECT_EQ(h.call("terminals_busy", {{"ids", {id}}})->dump(), "{}");
    type(id, "sleep 30\r");
    // PowerShell starts the program a moment after it has read the line.
    ordered_json busy;
    eventually(
        [&] {
            busy = h.call("terminals_busy", {{"ids", {id}}}).value();
            return !busy.empty();
        },
        event_timeout);
    EXPECT_EQ(busy.dump(), fmt::format(R"({{"{}":["sleep"]}})", id));
}

TEST_F(RealShellTest, ClaudeStartsInTheWorkfolderAndShowsItsOfflineScreen) {
    auto id = spawn({{"kind", "claude"}});
    const auto shell_pid = find_terminal(*h.state().registry, id).value()->pty->pid;
    // While it runs, Claude Code is the shell's child, in the Workfolder's folder.
    std::optional<fs::path> claude_folder;
    eventually(
        [&] {
            for (const auto& process : snapshot_processes().value_or(std::vector<ProcessEntry>{})) {
                // npm installs the native program as "claude.exe", on every system.
                if (process.parent == shell_pid && process.name.starts_with("claude")) {
                    std::error_code error;
                    auto folder = fs::read_symlink(fmt::format("/proc/{}/cwd", process.pid), error);
                    if (!error) claude_folder = folder;
                }
            }
            return claude_folder.has_value();
        },
        event_timeout);
    EXPECT_EQ(claude_folder, fs::path(work()));
    // Offline, it greets, says it cannot reach its service and ends; PowerShell stays open.
    // Words are placed by cursor moves, not blanks.
    for (const char* shown : {"Welcome", "Claude", "Code", "Unable", "connect", "Anthropic", "services", "internet"}) {
        EXPECT_TRUE(kept_output_shows(id, shown)) << shown << " in " << kept(id);
    }
    EXPECT_TRUE(kept_output_shows(id, prompt())) << kept(id);
    ASSERT_TRUE(h.call("terminal_close", {{"id", id}}));
    ASSERT_TRUE(exit_of(id));
}

}  // namespace
}  // namespace quorvane
