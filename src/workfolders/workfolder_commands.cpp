#include "workfolders/workfolder_commands.hpp"

#include "workfolders/folder_check.hpp"
#include "workfolders/workfolders.hpp"

namespace quorvane {

namespace {

CommandResult workfolders_list(const CommandArgs&, CommandContext& ctx) { return to_json_text(to_json(list_workfolders(*ctx.state))); }

CommandResult workfolder_add(const CommandArgs& args, CommandContext& ctx) {
    auto path = args.string("path");
    if (!path) return fail(path.error());
    auto added = add_workfolder(*ctx.state, *path);
    if (!added) return fail(added.error());
    return to_json_text(to_json(*added));
}

CommandResult workfolder_remove(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    if (auto removed = remove_workfolder(*ctx.state, *id); !removed) return fail(removed.error());
    return json_null();
}

CommandResult workfolder_rename(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    auto name = args.string("name");
    if (!name) return fail(name.error());
    auto changed = rename_workfolder(*ctx.state, *id, *name);
    if (!changed) return fail(changed.error());
    return to_json_text(to_json(*changed));
}

CommandResult workfolder_update(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    auto value = args.take_value("patch");
    if (!value) return fail(value.error());
    auto patch = read_details_patch(*value);
    if (!patch) return fail(args.refused("patch", patch.error().message));
    auto changed = update_workfolder(*ctx.state, *id, *patch);
    if (!changed) return fail(changed.error());
    return to_json_text(to_json(*changed));
}

CommandResult workfolder_set_color(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    auto color = args.optional_string("color");
    if (!color) return fail(color.error());
    auto changed = set_workfolder_color(*ctx.state, *id, *color);
    if (!changed) return fail(changed.error());
    return to_json_text(to_json(*changed));
}

CommandResult workfolder_set_path(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    auto path = args.string("path");
    if (!path) return fail(path.error());
    auto changed = set_workfolder_path(*ctx.state, *id, *path);
    if (!changed) return fail(changed.error());
    return to_json_text(to_json(*changed));
}

CommandResult workfolder_reorder(const CommandArgs& args, CommandContext& ctx) {
    auto ids = args.string_list("ids");
    if (!ids) return fail(ids.error());
    if (auto reordered = reorder_workfolders(*ctx.state, *ids); !reordered) return fail(reordered.error());
    return json_null();
}

Result<BlockingBody> workfolders_check(const CommandArgs&, CommandContext& ctx) {
    return BlockingBody([state = ctx.state]() -> CommandResult {
        auto answer = check_workfolder_folders(*state);
        if (!answer) return fail(answer.error());
        return to_json_text(*answer);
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
