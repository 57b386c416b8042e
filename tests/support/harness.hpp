#pragma once
// Drives commands through the dispatcher in-process, as the page would call them: a temporary
// data folder, the real application state, a window-shell double that records what it is asked.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/load_app_state.hpp"
#include "base/app_state.hpp"
#include "base/dispatcher.hpp"
#include "support/event_recorder.hpp"
#include "support/temp_folder.hpp"

namespace quorvane::testing {

class FakeShell final : public WindowShell {
public:
    bool window_exists = true;
    std::optional<std::string> show_error;
    std::optional<std::string> focus_error;
    int shown = 0;
    int focused = 0;
    std::vector<std::filesystem::path> placements_saved;
    std::vector<int> exit_requests;
    EventRecorder events;

    Result<> emit(std::string_view name, nlohmann::ordered_json payload) override { return events.emit(name, std::move(payload)); }
    bool main_window_exists() override { return window_exists; }
    Result<> show_main_window() override;
    Result<> focus_main_window() override;
    void save_window_state(const std::filesystem::path& data_folder) override { placements_saved.push_back(data_folder); }
    void request_exit(int code) override { exit_requests.push_back(code); }
};

class Harness {
public:
    // Loads the application state from a data folder that the test may seed first.
    explicit Harness(std::function<void(const std::filesystem::path& data_folder)> seed = {});
    ~Harness();

    const std::filesystem::path& data_folder() const { return m_data_folder; }
    AppState& state() { return *m_state; }
    FakeShell& shell() { return *m_shell; }
    TempFolder& temp() { return m_temp; }
    Dispatcher& dispatcher() { return *m_dispatcher; }

    // Calls a command and waits for its answer. A name the dispatcher does not handle is
    // answered with the window shell's not-found error, as the program does.
    Result<nlohmann::ordered_json> call(const std::string& name, nlohmann::json args = nlohmann::json::object());

    // Whether the dispatcher handles a name at all.
    bool handles(const std::string& name);

private:
    // Terminals this harness started: they are closed, and their ends awaited, before the data
    // folder goes away.
    std::vector<std::string> m_terminals;
    TempFolder m_temp;
    std::filesystem::path m_data_folder;
    std::shared_ptr<AppState> m_state;
    std::shared_ptr<FakeShell> m_shell = std::make_shared<FakeShell>();
    std::unique_ptr<Dispatcher> m_dispatcher;
};

}  // namespace quorvane::testing
