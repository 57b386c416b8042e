#include "app/app_commands.hpp"

#include <chrono>

#include <fmt/core.h>

#include "base/log.hpp"
#include "base/store.hpp"
#include "base/version.hpp"
#include "platform/env.hpp"
#include "terminals/close.hpp"
#include "terminals/pwsh.hpp"
#include "terminals/registry.hpp"

namespace quorvane {

namespace {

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
        // From main(), like the markers of the first output and the usable tab: `started` misses
        // the lock, the sweep and the window's making, about a tenth of a second.
        const auto since_launch = std::chrono::steady_clock::now() - ctx.state->launched;
        ordered_json marker;
        marker["readyMs"] = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_launch).count());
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
    // On the window's thread: a save of processes.json held up elsewhere is not waited for here;
    // the end rewrites it once the pool is done.
    close_all_terminals_without_waiting(*ctx.state->registry);
    log_line(LogLevel::info, "exit requested by UI");
    ctx.shell->request_exit(0);
    return json_null();
}

CommandResult pwsh_detect(const CommandArgs&, CommandContext&) {
    return to_json_text(optional_path(detect_pwsh(std::nullopt)));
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
}

}  // namespace quorvane
