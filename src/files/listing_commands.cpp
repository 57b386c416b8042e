#include "files/listing_commands.hpp"

#include "files/listing.hpp"
#include "files/path_guard.hpp"

namespace quorvane {

namespace {

using nlohmann::ordered_json;

Result<BlockingBody> fs_list_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("workfolderId");
    if (!id) return fail(id.error());
    auto path = args.string("path");
    if (!path) return fail(path.error());
    auto workfolder = resolve_workfolder(*ctx.state, *id);
    if (!workfolder) return fail(workfolder.error());
    return BlockingBody([workfolder = std::move(*workfolder), path = std::move(*path)]() -> CommandResult {
        auto entries = list_in_workfolder(workfolder, path);
        if (!entries) return fail(entries.error());
        ordered_json list = ordered_json::array();
        for (const auto& entry : *entries) list.push_back(to_json(entry));
        return to_json_text(list);
    });
}

}  // namespace

void add_listing_commands(CommandTable& table) {
    table.add_async("fs_list", fs_list_command);
}

}  // namespace quorvane
