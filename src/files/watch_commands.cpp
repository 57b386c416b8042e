#include "files/watch_commands.hpp"

#include "files/watch.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

// Asynchronous, though it never waits long: the folder itself is watched before the answer, the
// tree below it by the watch's own thread.
Result<BlockingBody> fs_watch_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("workfolderId"));
    return BlockingBody([state = ctx.state, shell = ctx.shell, id = std::move(id)]() -> CommandResult {
        return command_answer(watch_workfolder(*state, shell, id));
    });
}

CommandResult fs_watch_files_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("workfolderId"));
    auto paths = TRY(args.string_list("paths"));
    set_watched_files(*ctx.state->files, id, std::move(paths));
    return json_null();
}

CommandResult fs_unwatch_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("workfolderId"));
    unwatch_workfolder(*ctx.state->files, id);
    return json_null();
}

}  // namespace

void add_watch_commands(CommandTable& table) {
    table.add_async("fs_watch", fs_watch_command);
    table.add_sync("fs_watch_files", fs_watch_files_command);
    table.add_sync("fs_unwatch", fs_unwatch_command);
}

}  // namespace quorvane
