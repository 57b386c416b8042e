#include "app/backup_commands.hpp"

#include "app/backup_staging.hpp"
#include "app/backups.hpp"
#include "base/log.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

using nlohmann::json;

Result<BlockingBody> backup_write_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    auto backup = TRY(args.take_value("backup"));
    TRY(backup_path(ctx.state->data_folder, id));
    // The ticket is taken here, in call order; the body may run in any order.
    auto ticket = ctx.state->backups->reserve(id);
    return BlockingBody([folder = ctx.state->data_folder, ticket = std::move(ticket), backup = std::move(backup)] {
        return command_answer(backup_write(folder, ticket, backup));
    });
}

// The id of a backup command, checked, and its place in the line of that id's writes.
Result<BackupTicket> ticket_for(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("id"));
    TRY(backup_path(ctx.state->data_folder, id));
    return ctx.state->backups->reserve(id);
}

// A backup as the page receives it: the document's text, moved out of the record, is carried
// apart from the rest, as an opened document's is. Written into the record's JSON whole, a 10 MB
// backup was in the back end five times over at once (the record, its JSON text, that text in
// ASCII, the pieces).
JsonText backup_answer(json backup) {
    const auto text = backup.is_object() ? backup.find("text") : backup.end();
    if (text == backup.end() || !text->is_string()) return to_json_text(backup);
    JsonText answer{.text = "{", .apart = std::move(text->get_ref<std::string&>()), .apart_at = 0};
    for (auto member = backup.begin(); member != backup.end(); ++member) {
        if (member != backup.begin()) answer.text += ',';
        answer.text += to_json_text(json(member.key())).text;
        answer.text += ':';
        if (member == text) {
            answer.apart_at = answer.text.size();
            answer.text += "null";
        } else {
            answer.text += to_json_text(*member).text;
        }
    }
    answer.text += '}';
    return answer;
}

// A read waits for a write of its id in progress, so that it sees the old backup or the new one.
Result<BlockingBody> backup_read_command(const CommandArgs& args, CommandContext& ctx) {
    auto ticket = TRY(ticket_for(args, ctx));
    return BlockingBody([folder = ctx.state->data_folder, ticket = std::move(ticket)]() -> CommandResult {
        Result<json> read = json(nullptr);
        ticket.read_in_turn([&] { read = backup_read(folder, ticket.id()); });
        if (!read) return fail(read.error());
        return backup_answer(std::move(*read));
    });
}

// A delete takes its place in the same line as the writes of its id: a write the page sent
// before it, still waiting on the pool, must not bring the backup back after it is deleted.
Result<BlockingBody> backup_delete_command(const CommandArgs& args, CommandContext& ctx) {
    auto ticket = TRY(ticket_for(args, ctx));
    return BlockingBody([state = ctx.state, ticket = std::move(ticket)] { return command_answer(delete_backup_in_turn(*state, ticket)); });
}

// The staging files a run left behind go in any case: they are never the only copy of anything.
Result<BlockingBody> backup_prune_command(const CommandArgs& args, CommandContext& ctx) {
    auto keep = TRY(args.string_list("keep"));
    if (ctx.state->session_lost) {
        log_line(LogLevel::warn, "backup prune skipped: the session this run started with could not be read");
        return BlockingBody([state = ctx.state] {
            state->backup_staging->sweep(state->data_folder);
            return command_answer(Result<nlohmann::json>(0));
        });
    }
    return BlockingBody([state = ctx.state, keep = std::move(keep)] {
        state->backup_staging->sweep(state->data_folder);
        return command_answer(backup_prune(state->data_folder, keep));
    });
}

}  // namespace

Result<json> delete_backup_in_turn(AppState& state, const BackupTicket& ticket) {
    // A backup sent in parts before the delete goes with it, however far its parts got.
    state.backup_staging->drop(ticket.id(), ticket.number());
    Result<json> deleted = json(nullptr);
    auto done = ticket.write_in_turn([&]() -> Result<> {
        deleted = backup_delete(state.data_folder, ticket.id());
        if (!deleted) return fail(deleted.error());
        return {};
    });
    if (!done) return fail(done.error());
    return deleted;
}

void add_backup_commands(CommandTable& table) {
    table.add_async("backup_write", backup_write_command);
    table.add_async("backup_read", backup_read_command);
    table.add_async("backup_delete", backup_delete_command);
    table.add_async("backup_prune", backup_prune_command);
}

}  // namespace quorvane
