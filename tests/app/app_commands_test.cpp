/*
 * Tests the app, settings and session commands by sending them through a Harness and checking the
 * answers, the shell fake's counters and the files in the data folder. Some tests damage a store
 * on purpose before the app state loads, using the callback given to Harness, which receives the
 * data folder. They do this by writing text that is not JSON, or by putting a folder where a file
 * belongs. Tests that need their own environment variables run in run_in_child. There each
 * distinct nonzero return value names the step that failed, and 0 means every step passed.
 */
#include "app/app_commands.hpp"
#include "app/session_commands.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/json_strict.hpp"

#include "support/child_process.hpp"
#include "support/harness.hpp"
#include "support/outcome.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::error_of;
using testing::log_lines_containing;
using testing::read_text;
using testing::run_in_child;
using testing::write_text;

// A file that passes for PowerShell: the lookup checks only its name and that it may be run.
std::filesystem::path fake_pwsh(const std::filesystem::path& folder, const std::string& name = "pwsh",
                                std::filesystem::perms mode = std::filesystem::perms(0755)) {
    // The content is only a minimal script. The lookup judges the file by its name and mode, so
    // the text is never run.
    write_text(folder / name, "#!/bin/sh\n");
    // Set after writing, so the mode is exactly the one asked for. The default 0755 lets anyone
    // run it, while 0644 gives no execute bit at all.
    std::filesystem::permissions(folder / name, mode);
    return folder / name;
}

// The damaged settings.json is set aside at load, which queues exactly one notice for the first
// app_info to deliver.
TEST(AppInfo, AnswersVersionPwshNoticesAndMeasure) {
    Harness h([](const std::filesystem::path& data) { write_text(data / "settings.json", "{oops"); });
    auto first = h.call("app_info");
    ASSERT_TRUE(first) << error_of(first);
    EXPECT_EQ((*first)["version"], "0.2.1");
    ASSERT_EQ((*first)["notices"].size(), 1u);
    EXPECT_TRUE((*first)["notices"][0].get<std::string>().starts_with("A data file could not be read and was set aside: "));
    EXPECT_TRUE((*first)["measure"].is_null());
    // Keys in the record's order.
    std::vector<std::string> keys;
    // ordered_json keeps insertion order, so this list checks the order of the answer's fields,
    // not just their presence.
    for (const auto& [key, value] : first->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "pwsh", "notices", "measure"}));

    // The notice list is drained by the first answer, so this second call must get an empty array.
    auto second = h.call("app_info");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["notices"], ordered_json::array()) << "each notice is delivered once";
}

// Runs in a child process because PATH is replaced there and must not leak into other tests.
TEST(AppInfo, ConfiguredPwshIsUsedAloneAndPwshDetectIgnoresIt) {
    Harness h;
    auto bin = h.temp() / "bin";
    auto on_path = fake_pwsh(bin);
    auto configured = fake_pwsh(h.temp() / "opt", "pwsh.exe");
    // A stale copy that may not be run, earlier on PATH, is passed over.
    auto stale = fake_pwsh(h.temp() / "stale", "pwsh", std::filesystem::perms(0644));
    // The stale folder comes first on PATH, so pwsh_detect can reach on_path only by passing over
    // a file it may not run.
    int code = run_in_child({{"PATH", stale.parent_path().string() + ":" + bin.string()}}, [&] {
        Harness child;
        if (!child.call("settings_set", {{"settings", {{"pwshPath", configured.string()}}}})) return 10;
        if ((*child.call("app_info"))["pwsh"] != configured.string()) return 11;
        // Once the configured file is gone, app_info answers null rather than falling back to a
        // pwsh found on PATH.
        std::filesystem::remove(configured);
        if (!(*child.call("app_info"))["pwsh"].is_null()) return 12;  // gone: no fallback to PATH
        if ((*child.call("pwsh_detect")) != on_path.string()) return 13;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// Only the exact lowercase words count. A change of case, a trailing space, an empty value or an
// unset variable all give no mode.
TEST(AppInfo, MeasureModeIsExactlyKeepOrDispose) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"keep", "keep"}, {"dispose", "dispose"}, {"KEEP", std::nullopt}, {"keep ", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& [variable, mode] : cases) EXPECT_EQ(measure_mode(variable), mode) << variable.value_or("<unset>");
}

// Each failure reaches the page as the shell's own message. Between calls, the errors are set and
// reset on the shell fake.
TEST(AppReady, ShowsAndFocusesTheWindow) {
    Harness h;
    auto answer = h.call("app_ready");
    ASSERT_TRUE(answer) << error_of(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(h.shell().shown, 1);
    EXPECT_EQ(h.shell().focused, 1);
    EXPECT_FALSE(std::filesystem::exists(h.data_folder() / "ready.json")) << "no marker outside measurement mode";

    h.shell().show_error = "the window could not be shown";
    EXPECT_EQ(error_of(h.call("app_ready")), "the window could not be shown");
    // The show failed, so focus was not tried and the count stays at its first value.
    EXPECT_EQ(h.shell().focused, 1) << "a failed show skips the focus";

    h.shell().show_error.reset();
    h.shell().focus_error = "no focus";
    EXPECT_EQ(error_of(h.call("app_ready")), "no focus");

    // focus_error is still set here, yet the answer names the missing window, so that check comes
    // before showing and focusing.
    h.shell().window_exists = false;
    EXPECT_EQ(error_of(h.call("app_ready")), "Main window missing.");
}

// The marker is written whenever the variable is set. app_info, by contrast, reports "keep" only
// for that exact word, as checked at step 12.
TEST(AppReady, WritesTheMarkerInMeasurementMode) {
    // Any value asks for the marker, also one that app_info reports as no mode.
    for (std::string value : {"keep", "KEEP", ""}) {
        int code = run_in_child({{"QUORVANE_MEASURE", value}}, [] {
            Harness child;
            if (!child.call("app_ready")) return 10;
            auto marker = json::parse(read_text(child.data_folder() / "ready.json"));
            // The marker must be an object with the single key readyMs, holding a non-negative
            // whole number.
            if (!marker.is_object() || marker.size() != 1 || !marker["readyMs"].is_number_unsigned()) return 11;
            if ((*child.call("app_info"))["measure"] != (std::getenv("QUORVANE_MEASURE") == std::string("keep") ? ordered_json("keep") : ordered_json(nullptr))) return 12;
            return 0;
        });
        EXPECT_EQ(code, 0) << value;
    }
}

// The registry file is given one entry before exit, so finding it as "[]" afterwards shows that
// the terminals it listed were closed.
TEST(AppExit, SavesPlacementClosesTerminalsAndAsksToExit) {
    Harness h;
    write_text(h.data_folder() / "processes.json", "[[1, 2]]");
    ASSERT_TRUE(h.call("app_exit"));
    EXPECT_EQ(h.shell().placements_saved, std::vector<std::filesystem::path>{h.data_folder()});
    EXPECT_EQ(h.shell().exit_requests, std::vector<int>{0});
    EXPECT_EQ(read_text(h.data_folder() / "processes.json"), "[]");

    // Without a window no placement is saved, but the exit is still requested with code 0.
    h.shell().window_exists = false;
    ASSERT_TRUE(h.call("app_exit"));
    EXPECT_EQ(h.shell().placements_saved.size(), 1u) << "no window, no placement";
    EXPECT_EQ(h.shell().exit_requests, (std::vector<int>{0, 0}));
}

TEST(Settings, SetChecksInOrderAndStores) {
    Harness h;
    auto pwsh = fake_pwsh(h.temp() / "bin");
    std::filesystem::create_directories(h.temp() / "dir" / "pwsh");
    auto other = fake_pwsh(h.temp() / "bin", "bash");
    // A copy without its execute permission (0644 fails for root too, who needs one execute bit).
    auto not_executable = fake_pwsh(h.temp() / "stale", "pwsh", std::filesystem::perms(0644));
    struct Case {
        json settings;
        std::string outcome;  // the error, or the stored record
    };
    const std::string font_sizes = "Font sizes must be between 10 and 24 px.";
    const std::string not_pwsh = "This is not a pwsh file.";
    // The cases show that themeMode is checked before font sizes: Dark with size 9 reports the
    // theme. Unknown keys are dropped. A pwshPath made only of white space, wide spaces included,
    // is stored as null. Other paths are trimmed before they are checked. A path that is relative,
    // a folder, missing, named otherwise, or cut short by a NUL is not pwsh. Only a real pwsh
    // without an execute bit gets its own message.
    const Case cases[] = {
        {json::object(), R"({"themeMode":"system","pwshPath":null,"editorFontSize":14,"terminalFontSize":14})"},
        {{{"themeMode", "dark"}, {"editorFontSize", 24}, {"terminalFontSize", 10}, {"unknown", 1}},
         R"({"themeMode":"dark","pwshPath":null,"editorFontSize":24,"terminalFontSize":10})"},
        {{{"themeMode", "Dark"}}, "Unknown Theme Mode."},
        {{{"themeMode", "Dark"}, {"editorFontSize", 9}}, "Unknown Theme Mode."},
        {{{"editorFontSize", 9}}, font_sizes},
        {{{"terminalFontSize", 25}}, font_sizes},
        {{{"pwshPath", " \t\u3000 "}}, R"({"themeMode":"system","pwshPath":null,"editorFontSize":14,"terminalFontSize":14})"},
        {{{"pwshPath", "  " + pwsh.string() + "\n"}},
         R"({"themeMode":"system","pwshPath":")" + pwsh.string() + R"(","editorFontSize":14,"terminalFontSize":14})"},
        {{{"pwshPath", "bin/pwsh"}}, not_pwsh},
        {{{"pwshPath", (h.temp() / "dir" / "pwsh").string()}}, not_pwsh},
        {{{"pwshPath", other.string()}}, not_pwsh},
        {{{"pwshPath", (h.temp() / "none" / "pwsh").string()}}, not_pwsh},
        {{{"pwshPath", not_executable.string()}}, "This pwsh file can't be run: it lacks the execute permission."},
        // The system reads a path only up to a NUL: this one would run the file before it.
        {{{"pwshPath", other.string() + std::string("\0/pwsh", 6)}}, not_pwsh},
    };
    // Cases share one harness, so a refused case must leave the record from the last stored case
    // in place.
    for (const auto& c : cases) {
        auto answer = h.call("settings_set", {{"settings", c.settings}});
        // A success is compared as the answer's dump, a failure as its message. On success
        // settings_get must then give that same record back.
        EXPECT_EQ(answer ? answer->dump() : answer.error().message, c.outcome) << c.settings.dump();
        if (answer) {
            EXPECT_EQ(h.call("settings_get")->dump(), c.outcome);
        }
    }
    // The last stored record is on disk in the written form.
    EXPECT_EQ(read_text(h.data_folder() / "settings.json"),
              "{\n  \"themeMode\": \"system\",\n  \"pwshPath\": \"" + pwsh.string() + "\",\n  \"editorFontSize\": 14,\n  \"terminalFontSize\": 14\n}");
}

// Each value fails to read as a settings record, so the argument error comes before any range or
// theme check. This includes 300, which the font size check would also refuse.
TEST(Settings, ArgumentsThatDoNotReadAreRefusedBeforeAnyCheck) {
    Harness h;
    for (json settings : {json{{"editorFontSize", 300}}, json{{"themeMode", nullptr}}, json{{"editorFontSize", 12.5}}, json::array()}) {
        auto answer = h.call("settings_set", {{"settings", settings}});
        EXPECT_TRUE(error_of(answer).starts_with("Argument \"settings\" of command settings_set could not be read: ")) << error_of(answer);
    }
    // With no settings key at all, the reader's reason is that the key is missing.
    EXPECT_TRUE(error_of(h.call("settings_set", json::object())).ends_with("the key is missing."));
}

TEST(Settings, FailedSaveKeepsTheOldSettings) {
    // A folder with a child in place of settings.json makes the save fail, and it cannot be
    // replaced by a rename over it.
    Harness h([](const std::filesystem::path& data) { std::filesystem::create_directories(data / "settings.json" / "x"); });
    const std::string logged = "command settings_set failed (save settings): ";
    // Other tests may already have written such lines to the same log, so only the growth by one
    // is checked.
    const auto logged_before = log_lines_containing(logged).size();
    auto answer = h.call("settings_set", {{"settings", {{"themeMode", "light"}}}});
    EXPECT_TRUE(error_of(answer).starts_with("Could not save the settings: ")) << error_of(answer);
    // The log names the command and the step that failed, with the message the page was given.
    const auto lines = log_lines_containing(logged);
    ASSERT_EQ(lines.size(), logged_before + 1);
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) { return line.ends_with(logged + error_of(answer)); })) << error_of(answer);
    // The failed save left the settings in memory at their default theme.
    EXPECT_EQ((*h.call("settings_get"))["themeMode"], "system");
    EXPECT_TRUE(std::filesystem::is_directory(h.data_folder() / "settings.json" / "x"));
}

TEST(Session, SavesAnyObjectAndLoadsItBack) {
    Harness h;
    EXPECT_EQ(h.call("session_load")->dump(), "{}");
    // The extra id argument is ignored. The file shows the keys sorted, indented by two spaces,
    // with é written as its UTF-8 bytes.
    ASSERT_TRUE(h.call("session_save", {{"session", {{"b", 1}, {"a", {{"z", true}, {"c", "\u00e9"}}}}}, {"id", "ignored"}}));
    EXPECT_EQ(read_text(h.data_folder() / "session.json"), "{\n  \"a\": {\n    \"c\": \"\xC3\xA9\",\n    \"z\": true\n  },\n  \"b\": 1\n}");
    EXPECT_EQ(h.call("session_load")->dump(), R"({"a":{"c":"é","z":true},"b":1})");
}

TEST(Session, RefusesWhatIsNoObjectOrTooLarge) {
    Harness h;
    const std::string rejected = "Session State rejected (not an object or too large).";
    // Nested one level deeper than the store reader takes: it could never be read back.
    json deep = json::object();
    // Starting from {} and wrapping json_max_depth times gives one more level than that limit.
    // With a limit of 3, {} becomes {"a":{"a":{"a":{}}}}, which is four objects deep.
    for (std::size_t level = 1; level <= json_max_depth; ++level) deep = json{{"a", std::move(deep)}};
    for (json value : {json::array(), json("text"), json(nullptr), json(3), deep}) {
        EXPECT_EQ(error_of(h.call("session_save", {{"session", value}})), rejected) << value.is_object();
    }
    // {"s":"xxx..."} is 8 bytes around the string.
    json exact = {{"s", std::string(session_max_bytes - 8, 'x')}};
    ASSERT_EQ(exact.dump().size(), session_max_bytes);
    EXPECT_TRUE(h.call("session_save", {{"session", exact}}));
    json over = {{"s", std::string(session_max_bytes - 7, 'x')}};
    EXPECT_EQ(error_of(h.call("session_save", {{"session", over}})), rejected);
    // The refused save left the exact-size session in place, as the length of its string shows.
    EXPECT_EQ((*h.call("session_load"))["s"].get<std::string>().size(), session_max_bytes - 8) << "the refused one changed nothing";
}

// A session file that exists but can't be read is still the user's: the fresh layout the page
// starts with is not saved over it during this run.
TEST(Session, AnUnreadableSessionIsKeptUntilTheNextStart) {
    // A folder stands in for session.json, so the load reads nothing and answers {}. The save is
    // then refused with the file's path, and the folder stays.
    Harness h([&](const std::filesystem::path& data) { std::filesystem::create_directories(data / "session.json" / "inside"); });
    EXPECT_EQ(h.call("session_load")->dump(), "{}");
    const auto file = h.data_folder() / "session.json";
    EXPECT_EQ(error_of(h.call("session_save", {{"session", {{"a", 1}}}})),
              "Could not save the session: " + file.string() + " could not be read at start-up and is kept unchanged until the next start");
    EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
}

TEST(Session, DamagedOrNullSessionLoadsAsEmpty) {
    // Text that reads as null, cut-off JSON and an empty file all load as {}. Each has its own
    // harness, so each starts from that file. Unlike settings, none of them adds a notice.
    for (std::string content : {"null", "{\"a\": 1,", ""}) {
        Harness h([&](const std::filesystem::path& data) { write_text(data / "session.json", content); });
        EXPECT_EQ(h.call("session_load")->dump(), "{}") << content;
        EXPECT_EQ((*h.call("app_info"))["notices"], ordered_json::array()) << "no notice for a session";
    }
}

}  // namespace
}  // namespace quorvane
