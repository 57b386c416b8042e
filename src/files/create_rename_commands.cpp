#include "files/create_rename_commands.hpp"

#include "files/create_rename.hpp"
#include "files/path_guard.hpp"

namespace quorvane {

namespace {

Result<BlockingBody> fs_create_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("workfolderId");
    if (!id) return fail(id.error());
    auto parent = args.string("parent");
    if (!parent) return fail(parent.error());
    auto name = args.string("name");
    if (!name) return fail(name.error());
    auto dir = args.boolean("dir");
    if (!dir) return fail(dir.error());
    auto workfolder = resolve_workfolder(*ctx.state, *id);
    if (!workfolder) return fail(workfolder.error());
    return BlockingBody([root = std::move(workfolder->path), parent = std::move(*parent), name = std::move(*name),
                         kind = *dir ? NewItem::folder : NewItem::file] { return command_answer(create_item(root, parent, name, kind)); });
}

Result<BlockingBody> fs_rename_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("workfolderId");
    if (!id) return fail(id.error());
    auto path = args.string("path");
    if (!path) return fail(path.error());
    auto name = args.string("name");
    if (!name) return fail(name.error());
    auto workfolder = resolve_workfolder(*ctx.state, *id);
    if (!workfolder) return fail(workfolder.error());
    return BlockingBody([root = std::move(workfolder->path), path = std::move(*path), name = std::move(*name)] {
        return command_answer(rename_item(root, path, name));
    });
}

}  // namespace

void add_create_rename_commands(CommandTable& table) {
    table.add_async("fs_create", fs_create_command);
    table.add_async("fs_rename", fs_rename_command);
}

}  // namespace quorvane
