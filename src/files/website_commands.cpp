/*
 * Registers open_website as an asynchronous command whose blocking body opens website_address
 * through the desktop services found in the environment.
 */
#include "files/website_commands.hpp"

#include "files/shell_ops.hpp"

namespace quorvane {

namespace {

Result<BlockingBody> open_website(const CommandArgs&, CommandContext&) {
    return BlockingBody([] { return command_answer(open_url(desktop_services_from_environment(), website_address)); });
}

}  // namespace

void add_website_commands(CommandTable& table) { table.add_async("open_website", open_website); }

}  // namespace quorvane
