#include "app/session_commands.hpp"

#include "base/json_strict.hpp"
#include "base/store.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

using nlohmann::json;

CommandResult session_load(const CommandArgs&, CommandContext& ctx) {
    // A set-aside session is dropped without a notice: the page simply starts with a fresh layout.
    const auto file = ctx.state->data_folder / "session.json";
    auto stored = read_store_value(file);
    // One that could not be read is still the user's: the fresh layout must not replace it.
    if (store_kept_unread(stored.outcome)) ctx.state->stores.protect(file);
    // The page's session is the one the backups were made for only when none was stored yet or it
    // is the object the page saved; a value the page never saves stood for a session now lost.
    const bool read = stored.outcome == StoreOutcome::missing || (stored.outcome == StoreOutcome::loaded && stored.value.is_object());
    if (!read) ctx.state->session_lost = true;
    if (stored.value.is_null()) return to_json_text(json::object());
    return to_json_text(stored.value);
}

CommandResult session_save(const CommandArgs& args, CommandContext& ctx) {
    auto session = TRY(args.take_value("session"));
    // The depth is looked at first: writing out a value nested too deep would recurse as deep.
    if (!session.is_object() || nests_too_deep(session) || to_json_text(session).text.size() > session_max_bytes) {
        return fail(std::string("Session State rejected (not an object or too large)."));
    }
    const auto file = ctx.state->data_folder / "session.json";
    auto saved = ctx.state->stores.check_writable(file);
    if (saved) saved = write_store_atomic(file, session);
    if (!saved) return fail_during({"save session", "Could not save the session"}, saved.error());
    return json_null();
}

}  // namespace

void add_session_commands(CommandTable& table) {
    table.add_sync("session_load", session_load);
    table.add_sync("session_save", session_save);
}

}  // namespace quorvane
