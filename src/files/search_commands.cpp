/*
 * Registers fs_search as a synchronous command that hands the Workfolder id, query and token to
 * start_search, whose hits arrive later as events.
 */
#include "files/search_commands.hpp"

#include "files/search.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

CommandResult fs_search_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("workfolderId"));
    auto query = TRY(args.string("query"));
    auto token = TRY(args.u64("token"));
    return command_answer(start_search(*ctx.state, ctx.shell, id, query, token));
}

}  // namespace

void add_search_commands(CommandTable& table) { table.add_sync("fs_search", fs_search_command); }

}  // namespace quorvane
