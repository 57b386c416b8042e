/*
 * Runs commands the way the page would, in process. FakeShell counts show and focus requests and
 * can fail them with a set error. Harness seeds the data folder, sweeps orphan processes, loads
 * the state and builds the dispatcher. call turns each reply into a future and waits for it. The
 * destructor closes every terminal and awaits their exit events before shutting the dispatcher
 * down.
 */
#include "support/harness.hpp"

#include <future>

#include "command_table.hpp"
#include "terminals/close.hpp"

namespace quorvane::testing {

namespace {

// One catch-all limit for an answer: a command that never answers fails the test, not the run.
constexpr auto answer_timeout = std::chrono::seconds(30);

}  // namespace

Result<> FakeShell::show_main_window() {
    // The count rises even when the call then fails, so tests see attempts as well as errors.
    ++shown;
    if (show_error) return fail(*show_error);
    return {};
}

Result<> FakeShell::focus_main_window() {
    ++focused;
    if (focus_error) return fail(*focus_error);
    return {};
}

Harness::Harness(std::function<void(const std::filesystem::path&)> seed) : m_data_folder(m_temp / "data") {
    if (seed) seed(m_data_folder);
    // The sweep runs over the seeded folder before the state loads, and its result is handed to
    // the loader.
    m_state = load_app_state(m_data_folder, sweep_orphan_processes(m_data_folder));
    m_dispatcher = std::make_unique<Dispatcher>(make_command_table(), CommandContext{m_state, m_shell});
}

Harness::~Harness() {
    close_all_terminals(*m_state->registry);
    for (const auto& id : m_terminals) {
        // Each wait gives up at the timeout; a terminal that never reports its exit does not fail
        // the teardown.
        m_shell->events.wait_until([&](const RecordedEvent& e) { return e.name == "terminal://exit" && e.payload["id"] == id; },
                                   answer_timeout);
    }
    m_dispatcher->shut_down();
}

Result<nlohmann::ordered_json> Harness::call(const std::string& name, nlohmann::json args) {
    // Shared ownership keeps the promise alive for a reply that arrives after call has timed out
    // and returned.
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    Reply reply([answer](CommandResult result) { answer->set_value(std::move(result)); });
    if (!m_dispatcher->invoke(name, std::move(args), reply)) {
        reply.send(fail(command_not_found_message(name)));
    }
    if (future.wait_for(answer_timeout) != std::future_status::ready) return fail(std::string("test harness: no answer in time"));
    auto result = future.get();
    if (!result) return fail(result.error());
    auto value = nlohmann::ordered_json::parse(joined_json(std::move(*result)));
    // Spawned terminals' ids are kept so the destructor can await their exits.
    if (name == "terminal_spawn") m_terminals.push_back(value["id"].get<std::string>());
    return value;
}

bool Harness::handles(const std::string& name) {
    // The arguments are left out on purpose: a handled name is answered even when they fail.
    Reply reply([](CommandResult) {});
    bool result = m_dispatcher->invoke(name, nlohmann::json::object(), reply);
    if (!result) reply.send(fail(command_not_found_message(name)));
    return result;
}

}  // namespace quorvane::testing
