#include "terminals/terminal_commands.hpp"

#include <cerrno>

#include <fmt/core.h>

#include "platform/process_snapshot.hpp"
#include "terminals/busy.hpp"
#include "terminals/close.hpp"
#include "terminals/spawn.hpp"

namespace quorvane {

namespace {

using nlohmann::ordered_json;

Result<TerminalKind> read_kind(const CommandArgs& args) {
    auto text = args.string("kind");
    if (!text) return fail(text.error());
    auto kind = parse_terminal_kind(*text);
    if (!kind) return fail(args.refused("kind", "expected one of \"pwsh\", \"claude\", \"claude-continue\""));
    return *kind;
}

Result<std::shared_ptr<Terminal>> find_by_id_argument(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    return find_terminal(*ctx.state->registry, *id);
}

CommandResult terminal_spawn(const CommandArgs& args, CommandContext& ctx) {
    TerminalStart start;
    auto workfolder_id = args.string("workfolderId");
    if (!workfolder_id) return fail(workfolder_id.error());
    auto kind = read_kind(args);
    if (!kind) return fail(kind.error());
    auto subdir = args.optional_string("subdir");
    if (!subdir) return fail(subdir.error());
    auto cols = args.u16("cols");
    if (!cols) return fail(cols.error());
    auto rows = args.u16("rows");
    if (!rows) return fail(rows.error());
    start = TerminalStart{std::move(*workfolder_id), *kind, std::move(*subdir), *cols, *rows};

    auto spawned = spawn_terminal(ctx.state, ctx.shell, start);
    if (!spawned) return fail(spawned.error());
    ordered_json reply;
    reply["id"] = spawned->id;
    reply["pid"] = spawned->pid;
    return to_json_text(reply);
}

CommandResult terminal_write(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    auto data = args.string("data");
    if (!data) return fail(data.error());
    auto terminal = find_terminal(*ctx.state->registry, *id);
    if (!terminal) return fail(terminal.error());
    // Nothing to write can't fail, whatever became of the console.
    if (data->empty()) return json_null();
    // Input for a console that is gone would be queued for nobody.
    if (console_closed(*(*terminal)->pty)) return fail(fmt::format("Terminal input failed: {}", system_error_text(EIO)));
    if (auto queued = (*terminal)->input->push(std::move(*data)); !queued) {
        return fail(fmt::format("Terminal input failed: {}", queued.error().message));
    }
    return json_null();
}

CommandResult terminal_resize(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    auto cols = args.u16("cols");
    if (!cols) return fail(cols.error());
    auto rows = args.u16("rows");
    if (!rows) return fail(rows.error());
    auto terminal = find_terminal(*ctx.state->registry, *id);
    if (!terminal) return fail(terminal.error());

    PtyProcess& pty = *(*terminal)->pty;
    std::lock_guard lock(pty.console_mutex);
    // A closed console has no size to change.
    if (!pty.console.valid()) return json_null();
    const PtySize size = clamp_console_size(*cols, *rows);
    if (auto resized = set_pty_size(pty.console.get(), size); !resized) {
        return fail(fmt::format("Resize failed: {}", resized.error().message));
    }
    std::lock_guard output_lock((*terminal)->output_mutex);
    (*terminal)->screen.resize(size);
    return json_null();
}

CommandResult terminal_attach(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    auto since = args.u64("since");
    if (!since) return fail(since.error());
    auto terminal = find_terminal(*ctx.state->registry, *id);
    if (!terminal) return fail(terminal.error());

    OutputSlice slice;
    {
        Terminal& t = **terminal;
        std::lock_guard lock(t.output_mutex);
        slice = read_since(t.output, *since);
        t.output.set_sent(slice.end);
        t.output.set_activity(false);
        t.attached = true;
    }
    return to_json_text(to_json(slice));
}

CommandResult terminal_detach(const CommandArgs& args, CommandContext& ctx) {
    auto terminal = find_by_id_argument(args, ctx);
    if (!terminal) return fail(terminal.error());
    std::lock_guard lock((*terminal)->output_mutex);
    (*terminal)->attached = false;
    return json_null();
}

CommandResult terminal_close(const CommandArgs& args, CommandContext& ctx) {
    auto terminal = find_by_id_argument(args, ctx);
    if (!terminal) return fail(terminal.error());
    close_terminal_soon(std::move(*terminal));
    return json_null();
}

CommandResult terminals_close_workfolder(const CommandArgs& args, CommandContext& ctx) {
    auto workfolder_id = args.string("workfolderId");
    if (!workfolder_id) return fail(workfolder_id.error());
    close_workfolder_terminals(*ctx.state->registry, *workfolder_id);
    return json_null();
}

Result<BlockingBody> terminals_busy(const CommandArgs& args, CommandContext& ctx) {
    auto ids = args.string_list("ids");
    if (!ids) return fail(ids.error());
    return BlockingBody([registry = ctx.state->registry, ids = std::move(*ids)]() -> CommandResult {
        auto snapshot = snapshot_processes();
        if (!snapshot) return fail(fmt::format("Process list failed: {}", snapshot.error().message));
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

}  // namespace

void add_terminal_commands(CommandTable& table) {
    table.add_sync("terminal_spawn", terminal_spawn);
    table.add_sync("terminal_write", terminal_write);
    table.add_sync("terminal_resize", terminal_resize);
    table.add_sync("terminal_attach", terminal_attach);
    table.add_sync("terminal_detach", terminal_detach);
    table.add_sync("terminal_close", terminal_close);
    table.add_sync("terminals_close_workfolder", terminals_close_workfolder);
    table.add_async("terminals_busy", terminals_busy);
}

}  // namespace quorvane
