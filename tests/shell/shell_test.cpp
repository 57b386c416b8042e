// The window shell with a real web view under a display (Xvfb in CI): a test page exercises the
// bridge the way the app's page does, and reports back through a command.

#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/load_app_state.hpp"
#include "base/app_state.hpp"
#include "shell/app_window.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

// The page: an inline script that the policy must stop, and a module that calls a command,
// listens to an event, asks for it, tries a window operation it may not use and says it is ready.
const std::string test_page = R"(<!doctype html>
<html><head><meta charset="utf-8">
<script>window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify({kind: "command", name: "report", args: {what: "inline", value: "ran"}}));</script>
<script type="module" crossorigin src="/test.js"></script>
</head><body></body></html>)";

const std::string test_script = R"(
const handler = window.webkit.messageHandlers.quorvane;
const bridge = {postMessage: async (message) => JSON.parse(await handler.postMessage(JSON.stringify(message)))};
const call = (name, args) => bridge.postMessage({kind: "command", name, args});
const report = (what, value) => call("report", {what, value});
// Output is counted and joined per terminal as the page receives it (in ASCII it comes apart from
// the JSON); the exit reports the whole.
const output = {};
window.__quorvane = {dispatch(name, payload, apart) {
  const value = JSON.parse(payload);
  if (apart !== undefined) value.data = apart;
  if (name === "terminal://data") {
    const seen = (output[value.id] ??= {events: 0, data: "", end: 0});
    seen.events += 1; seen.data += value.data; seen.end = value.end;
    return;
  }
  if (name === "terminal://exit") { report("output", output); return; }
  report("event:" + name, value);
}};
(async () => {
  report("echo", await call("echo", {text: "h\u00e9llo"}));
  try { await call("no_such_command", {}); } catch (e) { report("unknown", String(e.message ?? e)); }
  try { await bridge.postMessage({kind: "shell", op: "hide_window"}); } catch (e) { report("refused", String(e.message ?? e)); }
  await bridge.postMessage({kind: "shell", op: "listen", event: "test://ping"});
  await call("ask_ping", {});
  await bridge.postMessage({kind: "shell", op: "listen", event: "terminal://data"});
  await bridge.postMessage({kind: "shell", op: "listen", event: "terminal://exit"});
  await call("flood", {});
  await call("app_ready", {});
})();
)";

class ShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the shell tests need a display (run under xvfb-run)"; }

    static bool run_until(const std::function<bool()>& done, int seconds = 20) {
        return testing::run_main_loop_until(done, seconds);
    }

    // A window that shows `page` as the app's start page, with its one script at `script_path`.
    static std::shared_ptr<AppWindow> window_with_page(std::string page, std::string script_path, std::string script,
                                                       std::string policy, std::chrono::seconds ready_timeout = std::chrono::seconds(30)) {
        return AppWindow::create(WindowConfig{
            .pages = [page = std::move(page), script_path = std::move(script_path),
                      script = std::move(script)](std::string_view path) -> std::optional<ServedFile> {
                if (path == "/index.html") return ServedFile{page, "text/html; charset=utf-8"};
                if (path == script_path) return ServedFile{script, "text/javascript"};
                return std::nullopt;
            },
            .content_security_policy = std::move(policy),
            .start_uri = app_start_uri,
            .ready_timeout = ready_timeout,
        });
    }

    // The page's "report" command: what it reports, by what it is about.
    void add_report(CommandTable& table) {
        table.add_sync("report", [this](const CommandArgs& args, CommandContext&) -> CommandResult {
            auto what = args.string("what");
            auto value = args.take_value("value");
            if (what && value) reports[*what] = *value;
            return json_null();
        });
    }

    std::map<std::string, json> reports;
};

TEST_F(ShellTest, PageTalksToTheBackEndThroughTheBridgeOnly) {
    testing::TempFolder temp;
    auto state = load_app_state(temp / "data", sweep_orphan_processes(temp / "data"));
    auto window = window_with_page(test_page, "/test.js", test_script,
                                   "default-src 'self'; script-src 'self'; connect-src 'none'; frame-src 'none'");

    CommandTable table;
    table.add_sync("echo", [](const CommandArgs& args, CommandContext&) -> CommandResult {
        auto text = args.string("text");
        if (!text) return fail(text.error());
        return to_json_text(json{{"echoed", *text}});
    });
    add_report(table);
    table.add_sync("ask_ping", [](const CommandArgs&, CommandContext& ctx) -> CommandResult {
        nlohmann::ordered_json payload;
        payload["n"] = 7;
        (void)ctx.shell->emit("test://ping", payload);
        return json_null();
    });
    // Two terminals' many reads between two frames, one's in ASCII with escapes and controls, the
    // other's with a character beyond, then an exit.
    std::map<std::string, std::string> flooded;
    table.add_sync("flood", [&flooded](const CommandArgs&, CommandContext& ctx) -> CommandResult {
        for (int i = 0; i < 5000; ++i) {
            for (const auto& [id, line] : {std::pair<std::string, std::string>{"ascii", fmt::format("\x1b[1mline\x1b[0m {} \"\\\t\r\n", i)},
                                           {"beyond", fmt::format("line {} é\n", i)}}) {
                flooded[id] += line;
                nlohmann::ordered_json payload;
                payload["id"] = id;
                payload["data"] = line;
                payload["end"] = flooded[id].size();
                (void)ctx.shell->emit("terminal://data", payload);
            }
        }
        (void)ctx.shell->emit("terminal://exit", nlohmann::ordered_json{{"id", "t"}, {"code", 0}});
        return json_null();
    });
    table.add_sync("app_ready", [](const CommandArgs&, CommandContext& ctx) -> CommandResult {
        (void)ctx.shell->show_main_window();
        return json_null();
    });
    Dispatcher dispatcher(std::move(table), CommandContext{state, window});
    window->set_dispatcher(&dispatcher);
    window->load();

    ASSERT_TRUE(run_until([&] { return reports.contains("event:test://ping") && reports.contains("refused") && reports.contains("output"); }))
        << json(reports).dump();
    EXPECT_EQ(reports["echo"], (json{{"echoed", "h\u00e9llo"}}));
    EXPECT_EQ(reports["unknown"], "Command no_such_command not found.");
    EXPECT_EQ(reports["refused"], "The page may not use the window operation \"hide_window\".");
    EXPECT_EQ(reports["event:test://ping"], (json{{"n", 7}}));
    EXPECT_FALSE(reports.contains("inline")) << "the policy lets no inline script run";
    // Everything read before the window's thread could deliver reaches the page as one event,
    // whole and in order, ahead of the exit.
    for (const auto& [id, text] : flooded) {
        EXPECT_EQ(reports["output"][id], (json{{"events", 1}, {"data", text}, {"end", text.size()}})) << id;
    }
    window->set_dispatcher(nullptr);
    dispatcher.shut_down();
}

TEST_F(ShellTest, SilentPageStillGetsAWindowAndACloseEndsTheProgram) {
    testing::TempFolder temp;
    auto state = load_app_state(temp / "data", sweep_orphan_processes(temp / "data"));
    auto window = AppWindow::create(WindowConfig{
        .pages = [](std::string_view path) -> std::optional<ServedFile> {
            if (path == "/index.html") return ServedFile{"<!doctype html><p>never ready</p>", "text/html"};
            return std::nullopt;
        },
        .content_security_policy = "default-src 'self'",
        .start_uri = app_start_uri,
        .ready_timeout = std::chrono::seconds(1),
    });
    Dispatcher dispatcher(CommandTable{}, CommandContext{state, window});
    window->set_dispatcher(&dispatcher);
    window->load();
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window->native_window())); }));

    // Nobody on the page listens for a close request, so a close ends the program.
    gtk_window_close(window->native_window());
    ASSERT_TRUE(run_until([&] { return window->exit_requested(); }));
    EXPECT_EQ(window->exit_code(), 0);
    window->set_dispatcher(nullptr);
    dispatcher.shut_down();
}

// A theme is applied to the window's toolkit only when it changes it: set again, even to the value
// it has, the setting has GTK load its whole theme anew.
TEST_F(ShellTest, TheToolkitHearsOfAThemeOnlyWhenItChanges) {
    const std::string page = R"(<!doctype html><script type="module" src="/theme.js"></script>)";
    const std::string script = R"(
const handler = window.webkit.messageHandlers.quorvane;
const shell = (op, more) => handler.postMessage(JSON.stringify({kind: "shell", op, ...more}));
(async () => {
  for (const theme of ["light", "dark", "dark", "system"]) await shell("set_theme", {theme});
  await handler.postMessage(JSON.stringify({kind: "command", name: "report", args: {what: "done", value: true}}));
})();
)";
    GtkSettings* settings = gtk_settings_get_default();
    // The desktop's own choice, which "system" follows, is light here.
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    int changes = 0;
    const gulong handler = g_signal_connect_swapped(settings, "notify::gtk-application-prefer-dark-theme",
                                                    G_CALLBACK(+[](int* count) { ++*count; }), &changes);

    testing::TempFolder temp;
    auto state = load_app_state(temp / "data", sweep_orphan_processes(temp / "data"));
    auto window = window_with_page(page, "/theme.js", script, "default-src 'self'");
    CommandTable table;
    add_report(table);
    Dispatcher dispatcher(std::move(table), CommandContext{state, window});
    window->set_dispatcher(&dispatcher);
    window->load();
    ASSERT_TRUE(run_until([&] { return reports.contains("done"); }));

    // Light as it was, then dark, then back to the desktop's light: two changes, not four.
    EXPECT_EQ(changes, 2);
    gboolean dark = TRUE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_FALSE(dark);
    g_signal_handler_disconnect(settings, handler);
    window->set_dispatcher(nullptr);
    dispatcher.shut_down();
}

// The page processes of the web views: WebKit starts them as children of this process, one per
// window here (each window has a context of its own).
std::set<pid_t> page_processes() {
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = text.substr(open + 1, close - open - 1);
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        // The kernel keeps 15 characters of a process's name.
        if (parent == getpid() && state != 'Z' && name == "WebKitWebProces") found.insert(std::stoi(pid));
    }
    return found;
}

// The page processes that were not there before.
std::set<pid_t> new_page_processes(const std::set<pid_t>& before) {
    std::set<pid_t> added;
    std::ranges::set_difference(page_processes(), before, std::inserter(added, added.end()));
    return added;
}

// When the page's process ends (a crash, the out-of-memory killer), the window loads the app's
// page again, which may use the bridge as before, and the user is told at its start; a page that
// ended before it had started (it never listened for close requests) is not loaded again, since
// it would most likely end again: the window is shown as it is.
TEST_F(ShellTest, APageWhoseProcessEndsIsLoadedAgainOnceItHadStarted) {
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "a started page" : "a page that never started");
        const std::string page = R"(<!doctype html><script type="module" src="/page.js"></script>)";
        const std::string script = fmt::format(R"(
const handler = window.webkit.messageHandlers.quorvane;
(async () => {{
  if ({}) await handler.postMessage(JSON.stringify({{kind: "shell", op: "listen", event: "app://close-requested"}}));
  await handler.postMessage(JSON.stringify({{kind: "command", name: "loaded", args: {{}}}}));
}})();
)", started);
        testing::TempFolder temp;
        auto state = load_app_state(temp / "data", sweep_orphan_processes(temp / "data"));
        // The windows of other tests have page processes of their own.
        const auto others = page_processes();
        auto window = window_with_page(page, "/page.js", script, "default-src 'self'");
        std::vector<std::string> notices;
        window->set_notices([&](std::string notice) { notices.push_back(std::move(notice)); });
        int loads = 0;
        CommandTable table;
        table.add_sync("loaded", [&loads](const CommandArgs&, CommandContext&) -> CommandResult {
            ++loads;
            return json_null();
        });
        Dispatcher dispatcher(std::move(table), CommandContext{state, window});
        window->set_dispatcher(&dispatcher);
        window->load();
        ASSERT_TRUE(run_until([&] { return loads == 1; }));
        const auto first = new_page_processes(others);
        ASSERT_EQ(first.size(), 1u) << "this window's page process, among this process's children";

        ASSERT_EQ(kill(*first.begin(), SIGKILL), 0);
        if (started) {
            ASSERT_TRUE(run_until([&] { return loads == 2; })) << "the page was not loaded again";
            const auto second = new_page_processes(others);
            EXPECT_EQ(second.size(), 1u);
            EXPECT_NE(second, first);
            EXPECT_EQ(notices, std::vector<std::string>{"The window's content stopped unexpectedly and was loaded again."});
        } else {
            ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window->native_window())); }));
            EXPECT_FALSE(webkit_web_view_is_loading(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window->native_window())))));
            EXPECT_EQ(loads, 1);
            EXPECT_TRUE(notices.empty());
        }
        window->set_dispatcher(nullptr);
        dispatcher.shut_down();
        gtk_widget_destroy(GTK_WIDGET(window->native_window()));
    }
}

// A close asked for while the page is loaded again waits for it, and reaches it once it listens,
// so that it still asks about running programs; a page that never listens again does not keep
// the window open for ever.
TEST_F(ShellTest, ACloseWhileThePageIsLoadedAgainWaitsForIt) {
    for (const bool listens_again : {true, false}) {
        SCOPED_TRACE(listens_again ? "a page that listens again" : "a page that never listens again");
        const std::string page = R"(<!doctype html><script type="module" src="/page.js"></script>)";
        const std::string script = fmt::format(R"(
const handler = window.webkit.messageHandlers.quorvane;
const post = (message) => handler.postMessage(JSON.stringify(message));
window.__quorvane = {{dispatch(name) {{ post({{kind: "command", name: "heard", args: {{name}}}}); }}}};
(async () => {{
  const load = JSON.parse(await post({{kind: "command", name: "loaded", args: {{}}}}));
  if (load === 1 || {}) await post({{kind: "shell", op: "listen", event: "app://close-requested"}});
  await post({{kind: "command", name: "started", args: {{}}}});
}})();
)", listens_again);
        testing::TempFolder temp;
        auto state = load_app_state(temp / "data", sweep_orphan_processes(temp / "data"));
        const auto others = page_processes();
        auto window = window_with_page(page, "/page.js", script, "default-src 'self'", std::chrono::seconds(2));
        int notices = 0;
        window->set_notices([&](std::string) { ++notices; });
        int loads = 0, started = 0;
        std::vector<std::string> heard;
        CommandTable table;
        table.add_sync("loaded", [&loads](const CommandArgs&, CommandContext&) -> CommandResult {
            return to_json_text(json(++loads));
        });
        table.add_sync("started", [&started](const CommandArgs&, CommandContext&) -> CommandResult {
            ++started;
            return json_null();
        });
        table.add_sync("heard", [&heard](const CommandArgs& args, CommandContext&) -> CommandResult {
            heard.push_back(args.string("name").value_or(""));
            return json_null();
        });
        Dispatcher dispatcher(std::move(table), CommandContext{state, window});
        window->set_dispatcher(&dispatcher);
        window->load();
        // Only a window on screen takes a close.
        ASSERT_TRUE(window->show_main_window());
        ASSERT_TRUE(run_until([&] { return started == 1; }));
        const auto first = new_page_processes(others);
        ASSERT_EQ(first.size(), 1u);

        ASSERT_EQ(kill(*first.begin(), SIGKILL), 0);
        ASSERT_TRUE(run_until([&] { return notices == 1; })) << "the page was not loaded again";
        gtk_window_close(window->native_window());
        if (listens_again) {
            ASSERT_TRUE(run_until([&] { return !heard.empty(); })) << "the close request never reached the page";
            EXPECT_EQ(heard, std::vector<std::string>{"app://close-requested"});
            EXPECT_FALSE(window->exit_requested());
        } else {
            ASSERT_TRUE(run_until([&] { return window->exit_requested(); }));
            EXPECT_EQ(started, 2) << "the page loaded again had started";
            EXPECT_TRUE(heard.empty());
        }
        window->set_dispatcher(nullptr);
        dispatcher.shut_down();
        gtk_widget_destroy(GTK_WIDGET(window->native_window()));
    }
}

// The window takes the page's logo as its icon; without one it simply has none.
TEST_F(ShellTest, TheWindowIconIsThePagesLogo) {
    const std::string logo = testing::read_text(std::filesystem::path(QUORVANE_TEST_FIXTURES) / ".." / ".." / "icons" / "128x128.png");
    ASSERT_FALSE(logo.empty());
    for (const bool with_logo : {true, false}) {
        auto window = AppWindow::create(WindowConfig{
            .pages = [&](std::string_view path) -> std::optional<ServedFile> {
                if (path == "/logo.png" && with_logo) return ServedFile{logo, "image/png"};
                return std::nullopt;
            },
            .content_security_policy = "default-src 'self'",
        });
        GdkPixbuf* icon = gtk_window_get_icon(window->native_window());
        if (with_logo) {
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(gdk_pixbuf_get_width(icon), 128);
        } else {
            EXPECT_EQ(icon, nullptr);
        }
        gtk_widget_destroy(GTK_WIDGET(window->native_window()));
    }
}

}  // namespace
}  // namespace quorvane
