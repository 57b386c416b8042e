#pragma once
// A terminal test's world: a Workfolder, a PowerShell configured, and the commands a view sends,
// with waits on what the terminal's output shows. Shared by the terminal tests of this folder.

#include <chrono>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/harness.hpp"
#include "support/seed.hpp"
#include "terminals/registry.hpp"

namespace quorvane::terminal_tests {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::RecordedEvent;
using testing::eventually;
using testing::read_text;
using testing::seed_data_folder;
using testing::workfolder_record;
using testing::write_text;

namespace fs = std::filesystem;

inline constexpr auto event_timeout = std::chrono::seconds(20);
inline const std::string workfolder_id = "7d0f5e2a-1111-4222-8333-944455556666";

inline std::string error_of(const Result<ordered_json>& result) { return result ? "<success: " + result->dump() + ">" : result.error().message; }

// A data folder with one Workfolder (its folder "work" beside the data folder) and a PowerShell
// configured, the stand-in unless another is named.
inline void seed(const fs::path& data, const std::string& pwsh = std::string(QUORVANE_TEST_FIXTURES) + "/pwsh") {
    auto work = data.parent_path() / "work";
    fs::create_directories(work / "sub" / "deeper");
    write_text(work / "file.txt", "x");
    fs::create_directories(data.parent_path() / "outside");
    fs::create_directory_symlink("../outside", work / "out-link");
    seed_data_folder(data, {workfolder_record(workfolder_id, "Work", work)}, {{"pwshPath", pwsh}});
}

class TerminalTest : public ::testing::Test {
protected:
    TerminalTest() : h([](const fs::path& data) { seed(data); }) {}
    explicit TerminalTest(const std::string& pwsh) : h([&](const fs::path& data) { seed(data, pwsh); }) {}

    std::string spawn(json extra = json::object()) {
        json args = {{"workfolderId", workfolder_id}, {"kind", "pwsh"}, {"cols", 120}, {"rows", 40}};
        args.update(extra);
        auto answer = h.call("terminal_spawn", args);
        EXPECT_TRUE(answer) << error_of(answer);
        return answer ? (*answer)["id"].get<std::string>() : std::string();
    }

    ordered_json attach(const std::string& id, std::uint64_t since = 0) {
        auto answer = h.call("terminal_attach", {{"id", id}, {"since", since}});
        EXPECT_TRUE(answer) << error_of(answer);
        return answer ? *answer : ordered_json();
    }

    void type(const std::string& id, const std::string& text) {
        auto answer = h.call("terminal_write", {{"id", id}, {"data", text}});
        EXPECT_TRUE(answer) << error_of(answer);
    }

    // Everything the data events of a terminal carried so far, in order.
    static std::string data_of(const std::vector<RecordedEvent>& events, const std::string& id) {
        std::string text;
        for (const auto& e : events) {
            if (e.name == "terminal://data" && e.payload["id"] == id) text += e.payload["data"].get<std::string>();
        }
        return text;
    }

    bool output_shows(const std::string& id, const std::string& text) {
        return h.shell().events.wait_for_all([&](const auto& events) { return data_of(events, id).find(text) != std::string::npos; },
                                             event_timeout);
    }

    // Whether the kept output shows the text, looking again as each new event arrives: output
    // printed before the first attach reaches the page only in a replay.
    bool replay_shows(const std::string& id, const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + event_timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto seen = h.shell().events.events().size();
            if (attach(id, 0)["data"].get<std::string>().find(text) != std::string::npos) return true;
            h.shell().events.wait_for_all([&](const auto& events) { return events.size() > seen; }, std::chrono::milliseconds(200));
        }
        return false;
    }

    // Whether the kept output shows the text, without attaching a view.
    bool kept_output_shows(const std::string& id, const std::string& text) {
        auto terminal = find_terminal(*h.state().registry, id).value();
        auto kept_text = [&] {
            std::lock_guard lock(terminal->output_mutex);
            return read_since(terminal->output, 0).data;
        };
        return eventually([&] { return kept_text().find(text) != std::string::npos; }, event_timeout);
    }

    std::optional<RecordedEvent> exit_of(const std::string& id) {
        return h.shell().events.wait_until([&](const RecordedEvent& e) { return e.name == "terminal://exit" && e.payload["id"] == id; },
                                           event_timeout);
    }

    Harness h;
};

}  // namespace quorvane::terminal_tests
