#include "app/app_commands.hpp"

#include <chrono>

#include <fmt/core.h>

#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "base/store.hpp"
#include "base/unicode_text.hpp"
#include "base/version.hpp"
#include "platform/env.hpp"
#include "terminals/close.hpp"
#include "terminals/pwsh.hpp"
#include "terminals/registry.hpp"

namespace quorvane {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json optional_path(const std::optional<std::filesystem::path>& path) {
    return path ? ordered_json(path->string()) : ordered_json(nullptr);
}

CommandResult app_info(const CommandArgs&, CommandContext& ctx) {
    auto configured = ctx.state->settings.with([](const Settings& s) { return s.pwsh_path; });
    auto measure = measure_mode(get_env("QUORVANE_MEASURE"));
    auto pwsh = detect_pwsh(configured);
    // Each notice is handed out once: the list is emptied as it is read.
    auto notices = ctx.state->notices.with([](std::vector<std::string>& list) { return std::exchange(list, {}); });

    ordered_json info;
    info["version"] = app_version;
    info["pwsh"] = optional_path(pwsh);
    info["notices"] = notices.empty() ? ordered_json::array() : ordered_json(notices);
    info["measure"] = measure ? ordered_json(*measure) : ordered_json(nullptr);
    return to_json_text(info);
}

CommandResult app_ready(const CommandArgs&, CommandContext& ctx) {
    auto elapsed = std::chrono::steady_clock::now() - ctx.state->started;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    log_line(LogLevel::info, fmt::format("ready after {} ms", ms));

    // Any value of the variable asks for the marker, even one app_info reports as no mode.
    if (get_env("QUORVANE_MEASURE")) {
        ordered_json marker;
        marker["readyMs"] = static_cast<std::uint64_t>(ms);
        if (auto written = write_store_atomic(ctx.state->data_folder / "ready.json", marker); !written) {
            log_line(LogLevel::warn, fmt::format("ready marker failed: {}", written.error().message));
        }
    }

    if (!ctx.shell->main_window_exists()) return fail(std::string("Main window missing."));
    if (auto shown = ctx.shell->show_main_window(); !shown) return fail(shown.error());
    if (auto focused = ctx.shell->focus_main_window(); !focused) return fail(focused.error());
    return json_null();
}

CommandResult app_exit(const CommandArgs&, CommandContext& ctx) {
    if (ctx.shell->main_window_exists()) ctx.shell->save_window_state(ctx.state->data_folder);
    close_all_terminals(*ctx.state->registry);
    log_line(LogLevel::info, "exit requested by UI");
    ctx.shell->request_exit(0);
    return json_null();
}

CommandResult pwsh_detect(const CommandArgs&, CommandContext&) {
    return to_json_text(optional_path(detect_pwsh(std::nullopt)));
}

CommandResult settings_get(const CommandArgs&, CommandContext& ctx) { return to_json_text(to_json(ctx.state->settings.copy())); }

Result<Settings> checked_settings(Settings settings) {
    if (settings.theme_mode != "system" && settings.theme_mode != "light" && settings.theme_mode != "dark") {
        return fail(std::string("Unknown Theme Mode."));
    }
    for (auto size : {settings.editor_font_size, settings.terminal_font_size}) {
        if (size < 10 || size > 24) return fail(fmt::format("Font sizes must be between {} and {} px.", 10, 24));
    }
    if (settings.pwsh_path) {
        auto trimmed = std::string(trim_white_space(*settings.pwsh_path));
        if (trimmed.empty()) {
            settings.pwsh_path.reset();
        } else {
            // The lookup accepts only an absolute path naming an existing file; the name must
            // also be that of PowerShell, so that no other program is started as the shell.
            if (!is_pwsh_file_name(trimmed) || !detect_pwsh(trimmed)) return fail(std::string(not_pwsh_message));
            settings.pwsh_path = std::move(trimmed);
        }
    }
    return settings;
}

CommandResult settings_set(const CommandArgs& args, CommandContext& ctx) {
    auto argument = args.take_value("settings");
    if (!argument) return fail(argument.error());
    auto record = read_settings(*argument);
    if (!record) return fail(args.refused("settings", record.error().message));

    auto settings = checked_settings(std::move(*record));
    if (!settings) return fail(settings.error());

    auto file = ctx.state->data_folder / "settings.json";
    auto saved = ctx.state->stores.check_writable(file);
    if (saved) saved = write_store_atomic(file, to_json(*settings));
    if (!saved) return fail(fmt::format("Could not save the settings: {}", saved.error().message));

    ctx.state->settings.with([&](Settings& current) { current = *settings; });
    return to_json_text(to_json(*settings));
}

CommandResult session_load(const CommandArgs&, CommandContext& ctx) {
    // A set-aside session is dropped without a notice: the page simply starts with a fresh layout.
    const auto file = ctx.state->data_folder / "session.json";
    auto stored = read_store_value(file);
    // One that could not be read is still the user's: the fresh layout must not replace it.
    if (store_kept_unread(stored.outcome)) ctx.state->stores.protect(file);
    if (stored.outcome != StoreOutcome::loaded && stored.outcome != StoreOutcome::missing) ctx.state->session_lost = true;
    if (stored.value.is_null()) return to_json_text(json::object());
    return to_json_text(stored.value);
}

CommandResult session_save(const CommandArgs& args, CommandContext& ctx) {
    auto session = args.take_value("session");
    if (!session) return fail(session.error());
    // The depth is looked at first: writing out a value nested too deep would recurse as deep.
    if (!session->is_object() || nests_too_deep(*session) || to_json_text(*session).text.size() > session_max_bytes) {
        return fail(std::string("Session State rejected (not an object or too large)."));
    }
    const auto file = ctx.state->data_folder / "session.json";
    auto saved = ctx.state->stores.check_writable(file);
    if (saved) saved = write_store_atomic(file, *session);
    if (!saved) return fail(fmt::format("Could not save the session: {}", saved.error().message));
    return json_null();
}

}  // namespace

std::optional<std::string> measure_mode(const std::optional<std::string>& variable) {
    if (variable && (*variable == "keep" || *variable == "dispose")) return variable;
    return std::nullopt;
}

void add_app_commands(CommandTable& table) {
    table.add_sync("app_info", app_info);
    table.add_sync("app_ready", app_ready);
    table.add_sync("app_exit", app_exit);
    table.add_sync("pwsh_detect", pwsh_detect);
    table.add_sync("settings_get", settings_get);
    table.add_sync("settings_set", settings_set);
    table.add_sync("session_load", session_load);
    table.add_sync("session_save", session_save);
}

}  // namespace quorvane
