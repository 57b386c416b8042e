#include "app/backup_part_command.hpp"

#include "app/backup_staging.hpp"
#include "app/backups.hpp"
#include "base/json_strict.hpp"

namespace quorvane {

namespace {

using nlohmann::json;

// A backup's whole JSON text, checked and stored as one sent as a value is.
Result<json> store_backup_text(const std::filesystem::path& data_folder, const BackupTicket& ticket, std::string_view text) {
    auto backup = parse_json_strict(text);
    if (!backup) return fail(std::string("Backup rejected (not an object or too large)."));
    return backup_write(data_folder, ticket, *backup);
}

Result<json> store_backup_part(AppState& state, const BackupTicket& ticket, std::uint64_t index, std::string_view text, bool last) {
    // A backup in one part needs no staging.
    if (index == 0 && last) return store_backup_text(state.data_folder, ticket, text);
    auto whole = state.backup_staging->add(state.data_folder, {.id = ticket.id(), .order = ticket.number(), .index = index, .text = text, .last = last});
    if (!whole) return fail(whole.error());
    if (!*whole) return json(nullptr);
    return store_backup_text(state.data_folder, ticket, **whole);
}

Result<BlockingBody> backup_part_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = args.string("id");
    if (!id) return fail(id.error());
    auto index = args.u64("index");
    if (!index) return fail(index.error());
    auto text = args.string("text");
    if (!text) return fail(text.error());
    auto last = args.boolean("last");
    if (!last) return fail(last.error());
    if (auto path = backup_path(ctx.state->data_folder, *id); !path) return fail(path.error());
    // The ticket is taken here, in call order: the last part's write, and a delete sent after
    // any part, keep their places whichever body the pool runs first.
    auto ticket = ctx.state->backups->reserve(*id);
    return BlockingBody([state = ctx.state, ticket = std::move(ticket), index = *index, text = std::move(*text), last = *last] {
        return command_answer(store_backup_part(*state, ticket, index, text, last));
    });
}

}  // namespace

void add_backup_part_command(CommandTable& table) { table.add_async("backup_part", backup_part_command); }

}  // namespace quorvane
