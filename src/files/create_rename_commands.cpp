/*
 * Registers fs_create and fs_rename as asynchronous commands. Each handler reads its arguments and
 * looks up the Workfolder first, so a missing argument or an unknown id fails before any work is
 * queued. It then returns a BlockingBody that owns moved copies of the root path and names, and
 * does the file work later without touching ctx.
 */
#include "files/create_rename_commands.hpp"

#include "files/create_rename.hpp"
#include "files/path_guard.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

Result<BlockingBody> fs_create_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("workfolderId"));
    auto parent = TRY(args.string("parent"));
    auto name = TRY(args.string("name"));
    auto dir = TRY(args.boolean("dir"));
    auto workfolder = TRY(resolve_workfolder(*ctx.state, id));
    // The dir flag is turned into NewItem::folder or NewItem::file here, once, before the body
    // runs.
    return BlockingBody([root = std::move(workfolder.path), parent = std::move(parent), name = std::move(name),
                         kind = dir ? NewItem::folder : NewItem::file] { return command_answer(create_item(root, parent, name, kind)); });
}

Result<BlockingBody> fs_rename_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("workfolderId"));
    auto path = TRY(args.string("path"));
    auto name = TRY(args.string("name"));
    auto workfolder = TRY(resolve_workfolder(*ctx.state, id));
    return BlockingBody([root = std::move(workfolder.path), path = std::move(path), name = std::move(name)] {
        return command_answer(rename_item(root, path, name));
    });
}

}  // namespace

void add_create_rename_commands(CommandTable& table) {
    table.add_async("fs_create", fs_create_command);
    table.add_async("fs_rename", fs_rename_command);
}

}  // namespace quorvane
