#include "terminals/terminal_commands.hpp"

#include <fmt/core.h>

#include "base/log.hpp"
#include "platform/process_snapshot.hpp"
#include "platform/try.hpp"
#include "terminals/busy.hpp"
#include "terminals/close.hpp"
#include "terminals/spawn.hpp"

namespace quorvane {

namespace {

using nlohmann::ordered_json;

Result<TerminalKind> read_kind(const CommandArgs& args) {
    auto text = TRY(args.string("kind"));
    auto kind = parse_terminal_kind(text);
    if (!kind) return fail(args.refused("kind", "expected one of \"pwsh\", \"claude\", \"claude-continue\""));
    return *kind;
}

Result<std::shared_ptr<Terminal>> find_by_id_argument(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    return find_terminal(*ctx.state->registry, id);
}

// The start runs on the pool: the fork and exec, and processes.json written to disk before the
// answer, took the window's thread 6-90 ms, and at start-up the page's other calls (app_ready
// among them) queued behind it. The record is still on disk before the page learns of the
// terminal, as before. The shell dies with the pool's thread that started it, and those live
// until the dispatcher shuts down, after the terminals closed.
Result<BlockingBody> terminal_spawn(const CommandArgs& args, CommandContext& ctx) {
    auto workfolder_id = TRY(args.string("workfolderId"));
    auto kind = TRY(read_kind(args));
    auto subdir = TRY(args.optional_string("subdir"));
    auto cols = TRY(args.u16("cols"));
    auto rows = TRY(args.u16("rows"));
    return BlockingBody([state = ctx.state, shell = ctx.shell,
                         start = TerminalStart{std::move(workfolder_id), kind, std::move(subdir), cols, rows}]() -> CommandResult {
        auto spawned = TRY(spawn_terminal(state, shell, start));
        ordered_json reply;
        reply["id"] = spawned.id;
        reply["pid"] = spawned.pid;
        return to_json_text(reply);
    });
}

CommandResult terminal_write(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    auto data = TRY(args.string("data"));
    // Set on the view's answers to requests in the output: the end offset of the output it
    // answered. Typed input has none.
    auto answer_to = TRY(args.optional_u64("answerTo"));
    auto terminal = TRY(find_terminal(*ctx.state->registry, id));
    if (answer_to && terminal->answer_too_late(*answer_to)) {
        log_line(LogLevel::info, fmt::format("terminal {}: answer dropped, the program that asked no longer reads it", id));
        return json_null();
    }
    TRY(terminal->write(std::move(data)));
    return json_null();
}

CommandResult terminal_resize(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    auto cols = TRY(args.u16("cols"));
    auto rows = TRY(args.u16("rows"));
    auto terminal = TRY(find_terminal(*ctx.state->registry, id));
    TRY(terminal->resize(cols, rows));
    return json_null();
}

CommandResult terminal_attach(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    auto since = TRY(args.u64("since"));
    auto terminal = TRY(find_terminal(*ctx.state->registry, id));
    return to_json_text(to_json(terminal->attach(since, *ctx.shell, id)));
}

CommandResult terminal_detach(const CommandArgs& args, CommandContext& ctx) {
    auto terminal = TRY(find_by_id_argument(args, ctx));
    terminal->detach();
    return json_null();
}

CommandResult terminal_close(const CommandArgs& args, CommandContext& ctx) {
    auto terminal = TRY(find_by_id_argument(args, ctx));
    close_terminal_soon(std::move(terminal));
    return json_null();
}

CommandResult terminals_close_workfolder(const CommandArgs& args, CommandContext& ctx) {
    auto workfolder_id = TRY(args.string("workfolderId"));
    close_workfolder_terminals(*ctx.state->registry, workfolder_id);
    return json_null();
}

Result<BlockingBody> terminals_busy(const CommandArgs& args, CommandContext& ctx) {
    auto ids = TRY(args.string_list("ids"));
    return BlockingBody([registry = ctx.state->registry, ids = std::move(ids)]() -> CommandResult {
        auto snapshot = snapshot_processes();
        if (!snapshot) return fail_during({"list processes", "Process list failed"}, snapshot.error());
        ordered_json busy = ordered_json::object();
        for (const auto& id : ids) {
            auto terminal = find_terminal(*registry, id);
            if (!terminal) continue;
            auto names = busy_descendants(*snapshot, (*terminal)->pty->pid);
            if (!names.empty()) busy[id] = names;
        }
        return to_json_text(busy);
    });
}

// Every running terminal, the oldest start first, with what it was started as: a page that lost
// its views shows them again from this.
CommandResult terminals_list(const CommandArgs&, CommandContext& ctx) {
    ordered_json list = ordered_json::array();
    for (const auto& [id, terminal] : ctx.state->registry->in_start_order()) {
        ordered_json entry;
        entry["id"] = id;
        entry["workfolderId"] = terminal->workfolder_id;
        entry["kind"] = terminal_kind_name(terminal->kind);
        entry["subdir"] = terminal->subdir ? ordered_json(*terminal->subdir) : ordered_json(nullptr);
        list.push_back(std::move(entry));
    }
    return to_json_text(list);
}

}  // namespace

void add_terminal_commands(CommandTable& table) {
    table.add_async("terminal_spawn", terminal_spawn);
    table.add_sync("terminal_write", terminal_write);
    table.add_sync("terminal_resize", terminal_resize);
    table.add_sync("terminal_attach", terminal_attach);
    table.add_sync("terminal_detach", terminal_detach);
    table.add_sync("terminal_close", terminal_close);
    table.add_sync("terminals_close_workfolder", terminals_close_workfolder);
    table.add_async("terminals_busy", terminals_busy);
    table.add_sync("terminals_list", terminals_list);
}

}  // namespace quorvane
