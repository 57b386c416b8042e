#include "files/recycle_commands.hpp"

#include "files/path_guard.hpp"
#include "files/recycle.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

using Paths = std::vector<std::string>;

// The three commands read the same arguments and find the Workfolder the same way; only the
// body that runs on the pool differs.
template <auto body>
Result<BlockingBody> removal_command(const CommandArgs& args, CommandContext& ctx) {
    auto workfolder_id = TRY(args.string("workfolderId"));
    auto paths = TRY(args.string_list("paths"));
    auto workfolder = TRY(resolve_workfolder(*ctx.state, workfolder_id));
    return BlockingBody([workfolder = std::move(workfolder), paths = std::move(paths)] {
        return command_answer(body(workfolder, paths, system_removal()));
    });
}

}  // namespace

void add_recycle_commands(CommandTable& table) {
    table.add_async("fs_recycle_check", removal_command<check_recycle_items>);
    table.add_async("fs_recycle", removal_command<recycle_items>);
    table.add_async("fs_delete_permanent", removal_command<delete_items_permanently>);
}

}  // namespace quorvane
