/*
 * Registers fs_list: the handler resolves the Workfolder up front, and its blocking body lists the
 * folder at the relative path as a JSON array of entries.
 */
#include "files/listing_commands.hpp"

#include "files/listing.hpp"
#include "files/path_guard.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

using nlohmann::ordered_json;

Result<BlockingBody> fs_list_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("workfolderId"));
    auto path = TRY(args.string("path"));
    auto workfolder = TRY(resolve_workfolder(*ctx.state, id));
    return BlockingBody([workfolder = std::move(workfolder), path = std::move(path)]() -> CommandResult {
        // A path that leaves the Workfolder or does not exist fails here, with the path guard's
        // message.
        auto entries = TRY(list_in_workfolder(workfolder, path));
        ordered_json list = ordered_json::array();
        for (const auto& entry : entries) list.push_back(to_json(entry));
        return to_json_text(list);
    });
}

}  // namespace

void add_listing_commands(CommandTable& table) {
    table.add_async("fs_list", fs_list_command);
}

}  // namespace quorvane
