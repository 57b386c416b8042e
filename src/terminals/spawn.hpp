#pragma once
// Starting a terminal: PowerShell 7 in a folder of a Workfolder, on a pseudo terminal in a
// session of its own, registered so that the next start can end it should we crash.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_state.hpp"
#include "base/events.hpp"
#include "platform/pty.hpp"
#include "terminals/terminal.hpp"

namespace quorvane {

// "pwsh", "claude" or "claude-continue"; none for anything else.
std::optional<TerminalKind> parse_terminal_kind(std::string_view text);
// The kind's name as parse_terminal_kind reads it.
std::string_view terminal_kind_name(TerminalKind kind);

// The shell's argument list for a kind: plain PowerShell, or one that starts Claude Code (if it
// is on PATH) and stays open afterwards.
std::vector<std::string> terminal_argv(TerminalKind kind, const std::string& pwsh);

// Columns 2 to 1000, rows 1 to 500: what a console accepts.
PtySize clamp_console_size(std::uint16_t cols, std::uint16_t rows);

struct TerminalStart {
    std::string workfolder_id;
    TerminalKind kind = TerminalKind::pwsh;
    std::optional<std::string> subdir;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

struct SpawnedTerminal {
    std::string id;
    std::uint32_t pid = 0;
};

Result<SpawnedTerminal> spawn_terminal(const std::shared_ptr<AppState>& state, const std::shared_ptr<EventSink>& events,
                                       const TerminalStart& start);

}  // namespace quorvane
