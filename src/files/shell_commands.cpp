/*
 * Registers three asynchronous shell commands: two read a Workfolder id and a relative path and
 * run a shell_ops operation, and one opens a stored Workfolder link. Arguments and the Workfolder
 * are looked up before the blocking body is built, so a bad request fails without anything being
 * run.
 */
#include "files/shell_commands.hpp"

#include "files/path_guard.hpp"
#include "files/shell_ops.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

// shell_explorer and shell_open_default: a Workfolder and a path in it.
template <auto operation>
Result<BlockingBody> item_command(const CommandArgs& args, CommandContext& ctx) {
    auto workfolder_id = TRY(args.string("workfolderId"));
    auto path = TRY(args.string("path"));
    auto workfolder = TRY(resolve_workfolder(*ctx.state, workfolder_id));
    // The desktop services are read from the environment inside the body, when it runs.
    return BlockingBody([workfolder = std::move(workfolder), path = std::move(path)] {
        return command_answer(operation(desktop_services_from_environment(), workfolder, path));
    });
}

Result<BlockingBody> shell_open_link(const CommandArgs& args, CommandContext& ctx) {
    auto workfolder_id = TRY(args.string("workfolderId"));
    auto field = TRY(args.string("field"));
    auto link = TRY(workfolder_link(*ctx.state, workfolder_id, field));
    // A stored link is checked again: workfolders.json may have been edited by hand.
    if (auto valid = validate_link(field, link); !valid) return fail(valid.error());
    // validate_link lets an empty link pass, so it is refused here on its own.
    if (link.empty()) return fail("The link is empty.");
    return BlockingBody([link = std::move(link)] { return command_answer(open_url(desktop_services_from_environment(), link)); });
}

}  // namespace

void add_shell_commands(CommandTable& table) {
    table.add_async("shell_explorer", item_command<open_in_file_manager>);
    table.add_async("shell_open_default", item_command<open_with_default_app>);
    table.add_async("shell_open_link", shell_open_link);
}

}  // namespace quorvane
