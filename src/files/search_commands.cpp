#include "files/search_commands.hpp"

#include "files/search.hpp"

namespace quorvane {

namespace {

CommandResult fs_search_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("workfolderId");
    if (!id) return fail(id.error());
    auto query = args.string("query");
    if (!query) return fail(query.error());
    auto token = args.u64("token");
    if (!token) return fail(token.error());
    return command_answer(start_search(*ctx.state, ctx.shell, *id, *query, *token));
}

}  // namespace

void add_search_commands(CommandTable& table) { table.add_sync("fs_search", fs_search_command); }

}  // namespace quorvane
