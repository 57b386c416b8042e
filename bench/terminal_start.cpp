// How long a new terminal takes to show something: from the page's terminal_spawn call through
// the dispatcher to the first output of the shell reaching the event sink. The shell is the
// stand-in PowerShell of the tests, whose first output is its prompt.
//
//   terminal_start [--runs N]
//
// After the figure, the same number of runs of parts of a start, to show where its time goes:
// the stand-in shell alone on a console (spawn_on_pty to the first readable byte), a plain
// interactive /bin/sh the same way (the stand-in is a script that runs one more program first),
// and the save of processes.json that every start makes before the reader runs.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <poll.h>

#include "bench_support.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "terminals/close.hpp"
#include "terminals/registry.hpp"

namespace quorvane {
namespace {

using namespace bench;

const std::string workfolder_id = "0b6f3c1e-2222-4333-8444-955566667777";
constexpr auto event_timeout = std::chrono::seconds(10);

// A window shell with no window: it notes when each terminal first showed output and when it
// ended. Without an attached view the first output arrives as "terminal://activity", the
// reader's report right after the output went into the buffer; with one, as "terminal://data".
class BenchShell final : public HeadlessShell {
public:
    Result<> emit(std::string_view name, nlohmann::ordered_json payload) override {
        const auto now = Clock::now();
        {
            std::lock_guard lock(m_mutex);
            const std::string id = payload.value("id", "");
            if (name == "terminal://data" || name == "terminal://activity") m_first_output.try_emplace(id, now);
            if (name == "terminal://exit") m_exited[id] = true;
        }
        m_changed.notify_all();
        return {};
    }

    std::optional<Clock::time_point> wait_first_output(const std::string& id) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, event_timeout, [&] { return m_first_output.contains(id); })) return std::nullopt;
        return m_first_output.at(id);
    }

    bool wait_exit(const std::string& id) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, event_timeout, [&] { return m_exited.contains(id); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Clock::time_point> m_first_output;
    std::map<std::string, bool> m_exited;
};

// A data folder with one Workfolder and the stand-in PowerShell as the configured shell.
void seed(const fs::path& data, const fs::path& work) {
    fs::create_directories(work);
    seed_workfolders(data, {{workfolder_id, "Work", work}});
    write_text(data / "settings.json", nlohmann::json{{"pwshPath", std::string(QUORVANE_BENCH_FIXTURES) + "/pwsh"}}.dump());
}

// The floor under any start: a shell on a console of its own, from the spawn to the first byte
// its console has for a reader. Nothing of the terminal around it.
std::optional<double> bare_start_ms(std::vector<std::string> argv, const fs::path& work) {
    const auto begin = Clock::now();
    auto child = spawn_on_pty(PtySpawn{std::move(argv), work, PtySize{120, 40}});
    if (!child) return std::nullopt;
    pollfd one = {child->output.get(), POLLIN, 0};
    const bool readable = ::poll(&one, 1, 10'000) == 1;
    const auto end = Clock::now();
    ::kill(static_cast<pid_t>(child->pid), SIGKILL);
    (void)wait_for_exit(child->process.get());
    if (!readable) return std::nullopt;
    return ms(end - begin);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double at = p * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

int run(int argc, char** argv) {
    const int runs = static_cast<int>(number_after(argc, argv, "--runs", 20));

    ScratchFolder scratch;
    const fs::path data = use_scratch_data(scratch);
    seed(data, scratch.path() / "work");

    auto state = load_app_state(data, sweep_orphan_processes(data));
    auto shell = std::make_shared<BenchShell>();
    auto dispatcher = make_dispatcher(state, shell);
    const nlohmann::json spawn_args = {{"workfolderId", workfolder_id}, {"kind", "pwsh"}, {"cols", 120}, {"rows", 40}};

    std::vector<double> answered;
    std::vector<double> first_output;
    int failures = 0;
    // Two starts warm the caches (the shell's binary, the data folder) and are not counted.
    constexpr int warm_up = 2;
    for (int i = 0; i < warm_up + runs; ++i) {
        const auto begin = Clock::now();
        auto spawned = call_now(dispatcher, "terminal_spawn", spawn_args);
        const auto reply_at = Clock::now();
        if (!spawned) {
            fmt::print(stderr, "terminal_spawn failed: {}\n", spawned.error().message);
            ++failures;
            continue;
        }
        const std::string id = (*spawned)["id"].get<std::string>();
        auto output_at = shell->wait_first_output(id);
        if (!output_at) {
            fmt::print(stderr, "no output from terminal {} within {} s\n", id, event_timeout.count());
            ++failures;
        } else if (i >= warm_up) {
            answered.push_back(ms(reply_at - begin));
            first_output.push_back(ms(*output_at - begin));
        }
        // One terminal at a time: the next start must not share the machine with this one's end.
        if (auto closed = call_now(dispatcher, "terminal_close", {{"id", id}}); !closed) {
            fmt::print(stderr, "terminal_close failed: {}\n", closed.error().message);
        }
        if (!shell->wait_exit(id)) fmt::print(stderr, "terminal {} did not end\n", id);
    }
    std::vector<double> bare;
    std::vector<double> plain_sh;
    std::vector<double> saves;
    for (int i = 0; i < runs; ++i) {
        if (auto t = bare_start_ms({std::string(QUORVANE_BENCH_FIXTURES) + "/pwsh", "-NoLogo"}, scratch.path() / "work")) bare.push_back(*t);
        if (auto t = bare_start_ms({"/bin/sh", "-i"}, scratch.path() / "work")) plain_sh.push_back(*t);
        const auto begin = Clock::now();
        save_processes(*state->registry);
        saves.push_back(ms(Clock::now() - begin));
    }
    close_all_terminals(*state->registry);
    dispatcher.shut_down();

    if (first_output.empty()) {
        fmt::print(stderr, "no run finished\n");
        return 1;
    }
    fmt::print("terminal start with the stand-in shell, {} runs (after {} warm-up starts)\n\n", first_output.size(), warm_up);
    fmt::print("{:<36} {:>9} {:>9} {:>9} {:>9}\n", "from terminal_spawn to", "median", "min", "p90", "max");
    const auto row = [](const char* name, const std::vector<double>& v) {
        fmt::print("{:<36} {:>6.2f} ms {:>6.2f} {:>9.2f} {:>9.2f}\n", name, percentile(v, 0.5), *std::min_element(v.begin(), v.end()),
                   percentile(v, 0.9), *std::max_element(v.begin(), v.end()));
    };
    row("its answer", answered);
    row("the first output event", first_output);
    fmt::print("\nparts of a start\n");
    if (!bare.empty()) row("stand-in alone: spawn to 1st byte", bare);
    if (!plain_sh.empty()) row("/bin/sh -i alone: spawn to 1st byte", plain_sh);
    row("save of processes.json", saves);
    const double median = percentile(first_output, 0.5);
    fmt::print("\nstart to first output: {:.2f} ms median (goal: under 20 ms) {}\n", median, median < 20 ? "met" : "MISSED");
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::run(argc, argv); }
