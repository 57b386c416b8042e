#include "app/backup_part_command.hpp"

#include "app/backup_staging.hpp"
#include "app/backups.hpp"
#include "base/json_strict.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

using nlohmann::json;

// A backup's whole JSON text, checked and stored as one sent as a value is.
Result<json> store_backup_text(const std::filesystem::path& data_folder, const BackupTicket& ticket, std::string_view text) {
    auto backup = parse_json_strict(text);
    if (!backup) return fail(std::string("Backup rejected (not an object or too large)."));
    return backup_write(data_folder, ticket, *backup);
}

Result<BlockingBody> backup_part_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    auto index = TRY(args.u64("index"));
    auto text = TRY(args.string("text"));
    auto last = TRY(args.boolean("last"));
    TRY(backup_path(ctx.state->data_folder, id));
    // The ticket is taken here, in call order: the last part's write, and a delete sent after
    // any part, keep their places whichever body the pool runs first.
    auto ticket = ctx.state->backups->reserve(id);
    if (index != 0 || !last) ctx.state->backup_staging->expect(id);
    return BlockingBody([state = ctx.state, ticket = std::move(ticket), index, text = std::move(text), last] {
        return command_answer(store_backup_part(*state, ticket, index, text, last));
    });
}

}  // namespace

Result<json> store_backup_part(AppState& state, const BackupTicket& ticket, std::uint64_t index, std::string_view text, bool last) {
    // A backup in one part needs no staging.
    if (index == 0 && last) return store_backup_text(state.data_folder, ticket, text);
    auto whole = TRY(
        state.backup_staging->add(state.data_folder, {.id = ticket.id(), .order = ticket.number(), .index = index, .text = text, .last = last}));
    if (!whole) return json(nullptr);
    return store_backup_text(state.data_folder, ticket, *whole);
}

void add_backup_part_command(CommandTable& table) { table.add_async("backup_part", backup_part_command); }

}  // namespace quorvane
