/*
 * Serves the page's settings. settings_get answers a copy of the current settings. settings_set
 * parses the argument, checks and normalises it, and writes settings.json. It replaces the
 * in-memory settings only after that write succeeds, so a failed write leaves memory and file as
 * they were.
 */
#include "app/settings_commands.hpp"

#include <fmt/core.h>

#include "base/store.hpp"
#include "base/unicode_text.hpp"
#include "platform/try.hpp"
#include "terminals/pwsh.hpp"

namespace quorvane {

namespace {

CommandResult settings_get(const CommandArgs&, CommandContext& ctx) { return to_json_text(to_json(ctx.state->settings.copy())); }

Result<Settings> checked_settings(Settings settings) {
    if (settings.theme_mode != "system" && settings.theme_mode != "light" && settings.theme_mode != "dark") {
        return fail(std::string("Unknown Theme Mode."));
    }
    // Both font sizes must lie in 10 to 24 inclusive: 10 and 24 pass, while 9 or 25 fails with one
    // message naming both bounds.
    for (auto size : {settings.editor_font_size, settings.terminal_font_size}) {
        if (size < 10 || size > 24) return fail(fmt::format("Font sizes must be between {} and {} px.", 10, 24));
    }
    if (settings.pwsh_path) {
        auto trimmed = std::string(trim_white_space(*settings.pwsh_path));
        // A path of only white space counts as none and is cleared rather than refused; a path
        // that is kept is stored trimmed.
        if (trimmed.empty()) {
            settings.pwsh_path.reset();
        } else {
            if (auto refusal = configured_pwsh_refusal(trimmed)) return fail(std::string(*refusal));
            settings.pwsh_path = std::move(trimmed);
        }
    }
    return settings;
}

CommandResult settings_set(const CommandArgs& args, CommandContext& ctx) {
    auto argument = TRY(args.take_value("settings"));
    auto record = read_settings(argument);
    if (!record) return fail(args.refused("settings", record.error().message));

    auto settings = TRY(checked_settings(std::move(*record)));

    auto file = ctx.state->data_folder / "settings.json";
    // The guard is checked first, so a settings file that was kept unread at start is not
    // overwritten.
    auto saved = ctx.state->stores.check_writable(file);
    if (saved) saved = write_store_atomic(file, to_json(settings));
    if (!saved) return fail_during({"save settings", "Could not save the settings"}, saved.error());

    // The answer is the normalised settings, so the page sees a trimmed or cleared pwsh path as it
    // was stored.
    ctx.state->settings.with([&](Settings& current) { current = settings; });
    return to_json_text(to_json(settings));
}

}  // namespace

void add_settings_commands(CommandTable& table) {
    table.add_sync("settings_get", settings_get);
    table.add_sync("settings_set", settings_set);
}

}  // namespace quorvane
