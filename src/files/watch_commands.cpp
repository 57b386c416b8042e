#include "files/watch_commands.hpp"

#include "files/search.hpp"
#include "files/watch.hpp"

namespace quorvane {

namespace {

CommandResult null_or_error(const Result<>& done) {
    if (!done) return fail(done.error());
    return json_null();
}

// Asynchronous, though it never waits long: the folder itself is watched before the answer, the
// tree below it by the watch's own thread.
Result<BlockingBody> fs_watch_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("workfolderId");
    if (!id) return fail(id.error());
    return BlockingBody([state = ctx.state, shell = ctx.shell, id = std::move(*id)]() -> CommandResult {
        return null_or_error(watch_workfolder(*state, shell, id));
    });
}

CommandResult fs_watch_files_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("workfolderId");
    if (!id) return fail(id.error());
    auto paths = args.string_list("paths");
    if (!paths) return fail(paths.error());
    set_watched_files(*ctx.state->files, *id, std::move(*paths));
    return json_null();
}

CommandResult fs_unwatch_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("workfolderId");
    if (!id) return fail(id.error());
    unwatch_workfolder(*ctx.state->files, *id);
    return json_null();
}

CommandResult fs_search_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("workfolderId");
    if (!id) return fail(id.error());
    auto query = args.string("query");
    if (!query) return fail(query.error());
    auto token = args.u64("token");
    if (!token) return fail(token.error());
    return null_or_error(start_search(*ctx.state, ctx.shell, *id, *query, *token));
}

}  // namespace

void add_watch_commands(CommandTable& table) {
    table.add_async("fs_watch", fs_watch_command);
    table.add_sync("fs_watch_files", fs_watch_files_command);
    table.add_sync("fs_unwatch", fs_unwatch_command);
    table.add_sync("fs_search", fs_search_command);
}

}  // namespace quorvane
