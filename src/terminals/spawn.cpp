#include "terminals/spawn.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/core.h>

#include "base/detached_thread.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "files/path_guard.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/uuid.hpp"
#include "terminals/pwsh.hpp"
#include "terminals/registry.hpp"
#include "terminals/terminal_threads.hpp"

namespace quorvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view claude_script =
    "if (Get-Command claude -ErrorAction SilentlyContinue) {{ claude{} }} else {{ Write-Host 'Claude Code was not found on PATH.' }}";

std::unexpected<Error> could_not_start(const Error& error) {
    return fail_during({"start terminal", "Could not start the terminal"}, error);
}

// The folder the shell starts in: the Workfolder's folder, or a folder inside it.
Result<fs::path> start_folder(const std::shared_ptr<AppState>& state, const TerminalStart& start) {
    auto stored = state->workfolders.with([&](const WorkfolderFile& file) -> std::optional<std::string> {
        const Workfolder* workfolder = workfolder_by_id(file.workfolders, start.workfolder_id);
        if (!workfolder) return std::nullopt;
        return workfolder->path;
    });
    if (!stored) return fail(std::string("Workfolder not found."));
    auto root = canonical_path(*stored);
    if (!root || !fs::path(*stored).is_absolute()) return fail(fmt::format("Folder not found: {}", *stored));

    fs::path folder = *root;
    if (start.subdir) {
        // An absolute subdir replaces the root, as a path join does: it is then accepted only
        // when it names a folder inside the Workfolder.
        std::string_view trimmed = trim_white_space(*start.subdir);
        if (!trimmed.empty()) folder = *root / std::string(trimmed);
    }
    auto canonical = canonical_path(folder);
    if (!canonical) return fail(std::string("Folder not found."));
    if (!is_within(*root, *canonical) || !is_folder(*canonical)) return fail(std::string("The folder is outside the Workfolder."));
    return *canonical;
}

// Starts the terminal's threads. The exit watcher goes last: if it cannot start, nothing would
// ever reap the shell, so the caller ends and reaps it.
Result<> start_threads(const std::shared_ptr<AppState>& state, const std::shared_ptr<EventSink>& events, const std::string& id,
                       const std::shared_ptr<Terminal>& terminal, UniqueFd output) {
    try {
        start_detached_thread("terminal input", [input = terminal->input] { input->run_writer(); });
        start_detached_thread("terminal output", run_output_reader, events, id, terminal, std::move(output));
        start_detached_thread("terminal exit watch", run_exit_watcher, events, id, terminal->pty, state->registry);
    } catch (const std::exception& e) {
        // No thread (std::system_error) or no memory for one: either way the caller undoes it all.
        return fail(e.what());
    }
    return {};
}

}  // namespace

std::optional<TerminalKind> parse_terminal_kind(std::string_view text) {
    if (text == "pwsh") return TerminalKind::pwsh;
    if (text == "claude") return TerminalKind::claude;
    if (text == "claude-continue") return TerminalKind::claude_continue;
    return std::nullopt;
}

std::string_view terminal_kind_name(TerminalKind kind) {
    switch (kind) {
        case TerminalKind::pwsh: return "pwsh";
        case TerminalKind::claude: return "claude";
        case TerminalKind::claude_continue: return "claude-continue";
    }
    return "pwsh";
}

std::vector<std::string> terminal_argv(TerminalKind kind, const std::string& pwsh) {
    if (kind == TerminalKind::pwsh) return {pwsh, "-NoLogo"};
    std::string script = fmt::format(fmt::runtime(claude_script), kind == TerminalKind::claude_continue ? " --continue" : "");
    return {pwsh, "-NoLogo", "-NoExit", "-Command", std::move(script)};
}

PtySize clamp_console_size(std::uint16_t cols, std::uint16_t rows) {
    return PtySize{std::clamp<std::uint16_t>(cols, 2, 1000), std::clamp<std::uint16_t>(rows, 1, 500)};
}

Result<SpawnedTerminal> spawn_terminal(const std::shared_ptr<AppState>& state, const std::shared_ptr<EventSink>& events,
                                       const TerminalStart& start) {
    auto folder = start_folder(state, start);
    if (!folder) return fail(folder.error());

    auto configured = state->settings.with([](const Settings& s) { return s.pwsh_path; });
    auto pwsh = detect_pwsh(configured);
    if (!pwsh) return fail(std::string("PowerShell 7 (pwsh) was not found. Install it or set its path in Settings."));

    auto closed_signal = Wakeup::create();
    if (!closed_signal) return could_not_start(closed_signal.error());
    const PtySize size = clamp_console_size(start.cols, start.rows);
    std::string id = new_uuid();
    // The mark lets the next start tell this session's processes from strangers should the
    // program and its watchdog be killed together.
    auto child = spawn_on_pty(PtySpawn{terminal_argv(start.kind, pwsh->string()), *folder, size, {terminal_mark(id)}});
    if (!child) return could_not_start(child.error());

    const std::uint32_t pid = child->pid;
    auto pty = std::make_shared<PtyProcess>(pid, process_creation_time(pid).value_or(0), std::move(child->process),
                                            std::move(child->console), std::move(*closed_signal));
    auto input = std::make_shared<InputQueue>(std::move(child->input));
    auto terminal = std::make_shared<Terminal>(start.workfolder_id, pty, input);
    terminal->kind = start.kind;
    terminal->subdir = start.subdir;
    terminal->screen.resize(size);

    auto& registry = *state->registry;
    registry.add(id, terminal);
    save_processes(registry);

    if (auto started = start_threads(state, events, id, terminal, std::move(child->output)); !started) {
        // A terminal without its threads would never report output or its end: undo it all.
        registry.remove(id);
        close_pty(*pty);
        (void)wait_for_exit(pty->process.get());
        save_processes(registry);
        return could_not_start(started.error());
    }
    return SpawnedTerminal{std::move(id), pid};
}

}  // namespace quorvane
