// How long the real PowerShell 7 takes to its first prompt in a terminal with no view attached,
// where the terminal itself answers the line editor's cursor-position queries: from the
// terminal_spawn call to the prompt's bytes in the terminal's kept output. The anchor is the same
// PowerShell on a bare pseudo terminal whose reader answers each query at once. Starts alternate,
// after a warm-up pair; the goal is within 1.1 times the anchor.
//
//   real_shell_start [--runs N]      (PowerShell as scripts/setup installs it into .tools/bin)

#include <poll.h>

#include <csignal>
#include <optional>
#include <thread>

#include "bench_support.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "terminals/registry.hpp"
#include "terminals/spawn.hpp"

namespace quorvane {
namespace {

using namespace bench;

const std::string workfolder_id = "1c7e4d2f-3333-4444-8555-a66677778888";
constexpr auto prompt_timeout = std::chrono::seconds(60);

// Through the program: spawn, then the kept output watched until it holds the prompt.
std::optional<double> terminal_start_ms(Dispatcher& dispatcher, AppState& state, const std::string& prompt) {
    const auto begin = Clock::now();
    auto spawned = call_now(dispatcher, "terminal_spawn", {{"workfolderId", workfolder_id}, {"kind", "pwsh"}, {"cols", 120}, {"rows", 40}});
    if (!spawned) return std::nullopt;
    const std::string id = (*spawned)["id"];
    auto terminal = find_terminal(*state.registry, id).value();
    std::optional<double> took;
    while (!took && Clock::now() - begin < prompt_timeout) {
        {
            std::lock_guard lock(terminal->output_mutex);
            if (read_since(terminal->output, 0).data.find(prompt) != std::string::npos) took = ms(Clock::now() - begin);
        }
        if (!took) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    (void)call_now(dispatcher, "terminal_close", {{"id", id}});
    (void)wait_for_exit(terminal->pty->process.get());
    return took;
}

// The anchor: the same shell on a console of its own, its reader answering every cursor query.
std::optional<double> bare_start_ms(const std::string& pwsh, const fs::path& work, const std::string& prompt) {
    const auto begin = Clock::now();
    auto child = spawn_on_pty(PtySpawn{terminal_argv(TerminalKind::pwsh, pwsh), work, PtySize{120, 40}});
    if (!child) return std::nullopt;
    std::string output;
    std::optional<double> took;
    char buffer[65536];
    while (!took && Clock::now() - begin < prompt_timeout) {
        pollfd one = {child->output.get(), POLLIN, 0};
        if (::poll(&one, 1, 1000) != 1) continue;
        const ssize_t n = ::read(child->output.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
        if (output.find(prompt) != std::string::npos) took = ms(Clock::now() - begin);
        for (std::size_t at = output.find("\x1b[6n"); at != std::string::npos; at = output.find("\x1b[6n", at + 1)) {
            (void)::write(child->input.get(), "\x1b[1;1R", 6);
            output[at] = '.';  // answered once
        }
    }
    ::kill(static_cast<pid_t>(child->pid), SIGKILL);
    (void)wait_for_exit(child->process.get());
    return took;
}

int run(int argc, char** argv) {
    const int runs = static_cast<int>(number_after(argc, argv, "--runs", 10));
    const std::string pwsh = std::string(QUORVANE_BENCH_TOOLS) + "/pwsh";
    if (!fs::exists(pwsh)) {
        fmt::print(stderr, "PowerShell 7 is not installed in {}: run scripts/setup (it needs the .NET SDK)\n", QUORVANE_BENCH_TOOLS);
        return 1;
    }
    ScratchFolder scratch;
    const fs::path data = use_scratch_data(scratch);
    const fs::path work = scratch.path() / "work";
    fs::create_directories(work);
    seed_workfolders(data, {{workfolder_id, "Work", work}});
    write_text(data / "settings.json", nlohmann::json{{"pwshPath", pwsh}}.dump());
    const std::string prompt = "PS " + fs::canonical(work).string() + "> ";

    auto state = load_app_state(data, sweep_orphan_processes(data));
    auto dispatcher = make_dispatcher(state, std::make_shared<HeadlessShell>());
    const std::string load_before = load_average();
    std::vector<double> terminal, bare;
    int failures = 0;
    for (int i = 0; i < 1 + runs; ++i) {
        auto a = terminal_start_ms(dispatcher, *state, prompt);
        auto b = bare_start_ms(pwsh, work, prompt);
        if (!a || !b) {
            ++failures;
            continue;
        }
        if (i == 0) continue;  // the warm-up pair
        terminal.push_back(*a);
        bare.push_back(*b);
    }
    dispatcher.shut_down();
    fmt::print("PowerShell 7 to its first prompt, {} alternating starts each (load average {} before, {} after)\n", runs,
               load_before, load_average());
    fmt::print("  terminal, no view attached:          {}\n", spread(terminal, "ms"));
    fmt::print("  bare pseudo terminal, answering:     {}\n", spread(bare, "ms"));
    if (failures) fmt::print("  {} start(s) failed or timed out\n", failures);
    if (!terminal.empty() && !bare.empty()) {
        const double ratio = median(terminal) / median(bare);
        fmt::print("  ratio {:.2f}x (goal: within 1.1x) {}\n", ratio, ratio <= 1.1 ? "met" : "MISSED");
    }
    return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::run(argc, argv); }
