#pragma once
// What the benchmarks have in common: a scratch folder, a data folder with Workfolders in it, a
// window shell with no window, timed calls through the dispatcher, running a program, medians.
// Header-only: each benchmark is one program of its own, with nothing to link between them.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/load_app_state.hpp"
#include "base/app_state.hpp"
#include "base/dispatcher.hpp"
#include "base/window_shell.hpp"
#include "command_table.hpp"
#include "platform/memory.hpp"
#include "terminals/registry.hpp"

extern char** environ;

namespace quorvane::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every figure is printed in milliseconds.
inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The median, not the mean: one run disturbed by the machine must not move the figure.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// How long a piece of work takes, median of reps: for the parts called directly.
template <class Work>
double median_ms(int reps, Work work) {
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        const auto begin = Clock::now();
        work();
        times.push_back(ms(Clock::now() - begin));
    }
    return median(times);
}

// The number after a flag, at least 1 (the last one given wins), so that a short run is one option away.
// "median (min–max)" of the figures, in the unit given.
inline std::string spread(const std::vector<double>& values, std::string_view unit) {
    if (values.empty()) return "none";
    const auto [low, high] = std::ranges::minmax(values);
    return fmt::format("{:.0f} {} ({:.0f}–{:.0f})", median(values), unit, low, high);
}

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return fmt::format("{} {} {}", one, five, fifteen);
}

inline long number_after(int argc, char** argv, std::string_view flag, long fallback) {
    long value = fallback;
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == flag) value = std::max(1L, std::strtol(argv[i + 1], nullptr, 10));
    }
    return value;
}

// Whether a switch was given, for the runs that are off unless asked for.
inline bool has_flag(int argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == flag) return true;
    }
    return false;
}

// A folder of our own under the temporary folder, removed at the end, so a run leaves nothing behind.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view prefix = "quorvane-bench") {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("{}-XXXXXX", prefix)).string();
        if (!::mkdtemp(pattern.data())) {
            fmt::print(stderr, "cannot create a scratch folder: {}\n", std::strerror(errno));
            std::exit(1);
        }
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// The data folder inside the scratch folder: the log goes there, not into the user's data folder.
inline fs::path use_scratch_data(const ScratchFolder& scratch) {
    const fs::path data = scratch.path() / "data";
    ::setenv("QUORVANE_DATA_DIR", data.c_str(), 1);
    return data;
}

// A whole file of text, its folder made first: the seeds of a data folder are written this way.
inline void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

struct Workfolder {
    std::string id;
    std::string name;
    fs::path path;
};

// workfolders.json as the program keeps it, so that the commands find these folders at load.
inline void seed_workfolders(const fs::path& data, const std::vector<Workfolder>& workfolders) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& w : workfolders) list.push_back({{"id", w.id}, {"name", w.name}, {"path", w.path.string()}});
    write_text(data / "workfolders.json", nlohmann::json{{"version", 1}, {"workfolders", list}}.dump());
}

// An empty file: listings and searches read names and metadata, never content.
inline void touch(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fmt::print(stderr, "cannot make {}: {}\n", file.string(), std::strerror(errno));
        std::exit(1);
    }
    ::close(fd);
}

// A window shell with no window: the window calls do nothing, and events are dropped unless a
// benchmark overrides emit to note the ones it measures.
class HeadlessShell : public WindowShell {
public:
    Result<> emit(std::string_view, nlohmann::ordered_json) override { return {}; }
    bool main_window_exists() override { return true; }
    Result<> show_main_window() override { return {}; }
    Result<> focus_main_window() override { return {}; }
    void save_window_state(const fs::path&) override {}
    void request_exit(int) override {}
};

// The dispatcher the page would talk to, over the state loaded from data and the given shell.
inline Dispatcher make_dispatcher(const std::shared_ptr<AppState>& state, std::shared_ptr<WindowShell> shell) {
    // The program tunes its allocator first thing; measured without it, large documents would
    // pay for page faults the program never sees.
    tune_allocator_for_documents();
    return Dispatcher(make_command_table(), CommandContext{state, std::move(shell)});
}

// An answer and how long the dispatcher took to give it. The clock stops in the reply itself,
// so reading the answer's JSON back is not counted: the page's own parse is not ours to time.
struct Timed {
    nlohmann::ordered_json value;
    double ms = 0;
};

// Calls a synchronous command; the dispatcher answers it before invoke returns. A failure is
// returned, not fatal as in call below: runs that count their failures go on after one.
inline Result<nlohmann::ordered_json> call_now(Dispatcher& dispatcher, const std::string& name, nlohmann::json args) {
    std::optional<CommandResult> answer;
    Reply reply([&](CommandResult result) { answer = std::move(result); });
    if (!dispatcher.invoke(name, std::move(args), reply)) return fail(command_not_found_message(name));
    if (!answer) return fail("no answer from " + name);
    if (!*answer) return fail((*answer).error());
    return nlohmann::ordered_json::parse(joined_json(std::move(**answer)));
}

// A command as the page calls it, waited for up to timeout; any failure ends the run, since a
// figure for a command that did not do its work would mean nothing.
inline Timed call(Dispatcher& dispatcher, const std::string& name, nlohmann::json args, std::chrono::seconds timeout) {
    auto answer = std::make_shared<std::promise<std::pair<CommandResult, Clock::time_point>>>();
    auto future = answer->get_future();
    Reply reply([answer](CommandResult result) { answer->set_value({std::move(result), Clock::now()}); });
    const auto begin = Clock::now();
    if (!dispatcher.invoke(name, std::move(args), reply)) {
        fmt::print(stderr, "{}: no such command\n", name);
        std::exit(1);
    }
    if (future.wait_for(timeout) != std::future_status::ready) {
        fmt::print(stderr, "{}: no answer in time\n", name);
        std::exit(1);
    }
    auto [result, at] = future.get();
    if (!result) {
        fmt::print(stderr, "{} failed: {}\n", name, result.error().message);
        std::exit(1);
    }
    return Timed{nlohmann::ordered_json::parse(joined_json(std::move(*result))), ms(at - begin)};
}

// Runs a program to its end with its output thrown away, as a user's shell would with > /dev/null.
inline double run_quietly(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto begin = Clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        fmt::print(stderr, "cannot run {}\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print(stderr, "{} failed\n", argv[0]);
        std::exit(1);
    }
    return ms(end - begin);
}

}  // namespace quorvane::bench
