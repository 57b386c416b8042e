/*
 * Binds the Workfolder commands to the command table. Each handler reads its named arguments,
 * where TRY returns the first failure as the command's answer, then calls the matching Workfolder
 * operation and answers its result as JSON text. Changing commands answer the changed Workfolder,
 * and remove and reorder answer null. Only workfolders_check is registered as asynchronous: it
 * returns a body that does the folder tests, which can each wait up to the folder check limit.
 */
#include "workfolders/workfolder_commands.hpp"

#include "platform/try.hpp"
#include "workfolders/folder_check.hpp"
#include "workfolders/workfolders.hpp"

namespace quorvane {

namespace {

// The list is copied under its lock and serialised after the lock is released.
CommandResult workfolders_list(const CommandArgs&, CommandContext& ctx) { return to_json_text(to_json(list_workfolders(*ctx.state))); }

CommandResult workfolder_add(const CommandArgs& args, CommandContext& ctx) {
    auto path = TRY(args.string("path"));
    auto added = TRY(add_workfolder(*ctx.state, path));
    return to_json_text(to_json(added));
}

CommandResult workfolder_remove(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    TRY(remove_workfolder(*ctx.state, id));
    return json_null();
}

CommandResult workfolder_rename(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    auto name = TRY(args.string("name"));
    auto changed = TRY(rename_workfolder(*ctx.state, id, name));
    return to_json_text(to_json(changed));
}

CommandResult workfolder_update(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    // The raw value is taken and read here, so a malformed patch is refused with its message
    // attached to the "patch" argument.
    auto value = TRY(args.take_value("patch"));
    auto patch = read_details_patch(value);
    if (!patch) return fail(args.refused("patch", patch.error().message));
    auto changed = TRY(update_workfolder(*ctx.state, id, *patch));
    return to_json_text(to_json(changed));
}

CommandResult workfolder_set_color(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    // When no colour is given, the Workfolder's colour is set to none.
    auto color = TRY(args.optional_string("color"));
    auto changed = TRY(set_workfolder_color(*ctx.state, id, color));
    return to_json_text(to_json(changed));
}

CommandResult workfolder_set_path(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    auto path = TRY(args.string("path"));
    auto changed = TRY(set_workfolder_path(*ctx.state, id, path));
    return to_json_text(to_json(changed));
}

CommandResult workfolder_reorder(const CommandArgs& args, CommandContext& ctx) {
    auto ids = TRY(args.string_list("ids"));
    // The ids must match the current list exactly, apart from order, or nothing changes.
    TRY(reorder_workfolders(*ctx.state, ids));
    return json_null();
}

Result<BlockingBody> workfolders_check(const CommandArgs&, CommandContext& ctx) {
    // The body copies ctx.state rather than keeping ctx itself, so it does not depend on the
    // context once this call returns.
    return BlockingBody([state = ctx.state]() -> CommandResult {
        auto answer = TRY(check_workfolder_folders(*state));
        return to_json_text(answer);
    });
}

}  // namespace

void add_workfolder_commands(CommandTable& table) {
    table.add_sync("workfolders_list", workfolders_list);
    table.add_sync("workfolder_add", workfolder_add);
    table.add_sync("workfolder_remove", workfolder_remove);
    table.add_sync("workfolder_rename", workfolder_rename);
    table.add_sync("workfolder_update", workfolder_update);
    table.add_sync("workfolder_set_color", workfolder_set_color);
    table.add_sync("workfolder_set_path", workfolder_set_path);
    table.add_sync("workfolder_reorder", workfolder_reorder);
    table.add_async("workfolders_check", workfolders_check);
}

}  // namespace quorvane
