// Start-up against a bare WebKitGTK window (bare_webview) that loads a page of the same size from a
// custom scheme: the built program, coming back with restored Workfolder Tabs (two unless told), in
// rounds after one warm-up start each, taking turns, each round starting with the next. Needs a display
// (scripts/bench gives it Xvfb and a session bus). With the tests' stand-in pwsh on PATH, each
// restored tab starts its terminal before the page is ready (measurement mode shows every tab in
// turn).
//
//   startup [--runs N] [--tabs 1|2] [--against PATH]
//
// --against adds another build of the program (an earlier one, say), taking turns with the two.
//
// For each start, from the fork to each marker appearing in the data folder, and as the program
// wrote it there: ready.json (readyMs, counted from the state load; bare_webview counts from
// main), and first-output.json, which the program writes in measurement mode once the page has
// painted the first terminal output (firstOutputMs, counted from main); the bare window's like of
// that is painted.json, its first frame after it shows itself. Then PSS summed over the
// process and all its descendants (the web and network processes) from /proc/<pid>/smaps_rollup,
// one second after the last marker, when the first frame is long drawn.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"

namespace quorvane {
namespace {

using namespace bench;

constexpr auto ready_timeout = std::chrono::seconds(30);
constexpr auto settle_before_memory = std::chrono::seconds(1);
constexpr auto exit_timeout = std::chrono::seconds(10);

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the program's page loads as it starts: the page, its module script and its style sheets.
struct PageSizes {
    std::uintmax_t html = 0;
    std::uintmax_t script = 0;
    std::uintmax_t style = 0;
};

std::optional<PageSizes> page_sizes(const fs::path& dist) {
    std::error_code error;
    PageSizes sizes;
    sizes.html = fs::file_size(dist / "index.html", error);
    if (error) return std::nullopt;
    const std::string html = read_text(dist / "index.html");
    const std::regex reference(R"re((?:src|href)="/([^"]+\.(js|css))")re");
    for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
        const auto size = fs::file_size(dist / (*it)[1].str(), error);
        if (error) return std::nullopt;
        ((*it)[2] == "js" ? sizes.script : sizes.style) += size;
    }
    return sizes;
}

// The process and everything it started that still runs (zombies included: they hold no memory).
std::vector<pid_t> process_tree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        children.emplace(parent, static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    return tree;
}

// Proportional set size in KiB: shared pages count for each process by its share, so the sum
// over a tree is what the tree costs the machine.
long pss_kib(pid_t pid) {
    std::istringstream rollup(read_text(fmt::format("/proc/{}/smaps_rollup", pid)));
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.starts_with("Pss:")) return std::stol(line.substr(4));
    }
    return 0;
}

bool gone_or_zombie(pid_t pid) {
    const std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// A file the program writes into its data folder at a moment of its start, and the member that
// holds its own count of milliseconds.
struct Marker {
    std::string label;
    std::string file;
    std::string field;
};

struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    fs::path data;
    std::vector<Marker> markers;
};

pid_t launch(const Program& program, const fs::path& log) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : program.env) env[key] = value;
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = program.argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (out >= 0) ::close(out);
    return pid;
}

void stop(pid_t pid, const std::vector<pid_t>& tree) {
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + exit_timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The next start must not share the machine with this one's helpers on their way out.
    for (pid_t helper : tree) {
        while (helper != pid && !gone_or_zombie(helper) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct Timing {
    double fork_ms;  // the fork to the marker appearing
    double own_ms;   // as the program counted it
};

struct Sample {
    std::vector<Timing> timings;  // one per marker of the program, in its order
    double pss_mib;
    std::size_t processes;
};

std::optional<Sample> run_once(const Program& program, const fs::path& log) {
    for (const auto& marker : program.markers) fs::remove(program.data / marker.file);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, program.data.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        fmt::print(stderr, "cannot watch {}: {}\n", program.data.string(), std::strerror(errno));
        return std::nullopt;
    }
    const auto begin = Clock::now();
    const pid_t pid = launch(program, log);
    std::map<std::string, Clock::time_point> seen;
    bool exited = false;
    while (seen.size() < program.markers.size() && !exited && Clock::now() - begin < ready_timeout) {
        pollfd one{watch, POLLIN, 0};
        if (::poll(&one, 1, 100) == 1) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t length = ::read(watch, buffer, sizeof buffer);
            const auto now = Clock::now();
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                for (const auto& marker : program.markers) {
                    if (event->len > 0 && std::string_view(event->name) == marker.file) seen.try_emplace(marker.file, now);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        int status = 0;
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    ::close(watch);
    if (seen.size() < program.markers.size()) {
        fmt::print(stderr, "{}: {} before its markers appeared (see {})\n", program.name, exited ? "ended" : "timed out", log.string());
        if (!exited) stop(pid, process_tree(pid));
        return std::nullopt;
    }
    Sample sample{};
    for (const auto& marker : program.markers) {
        try {
            const double own = nlohmann::json::parse(read_text(program.data / marker.file)).at(marker.field).get<double>();
            sample.timings.push_back(Timing{ms(seen[marker.file] - begin), own});
        } catch (const std::exception& error) {
            fmt::print(stderr, "{}: {} unreadable: {}\n", program.name, marker.file, error.what());
            stop(pid, process_tree(pid));
            return std::nullopt;
        }
    }
    std::this_thread::sleep_for(settle_before_memory);
    const auto tree = process_tree(pid);
    long kib = 0;
    for (pid_t member : tree) kib += pss_kib(member);
    sample.pss_mib = static_cast<double>(kib) / 1024.0;
    sample.processes = tree.size();
    stop(pid, tree);
    return sample;
}

fs::path make_folder(const fs::path& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    return path;
}

// What a returning user left: `tabs` Workfolders (one or two), all open as tabs, the first one active.
void seed_tabs(const fs::path& data, const fs::path& scratch, int tabs) {
    nlohmann::json workfolders = nlohmann::json::array();
    nlohmann::json layouts = nlohmann::json::object();
    const std::vector<std::string> ids{"3f1c6a52-2d0e-4f43-9a43-1c2b3d4e5f60", "8a2d7b63-3e1f-4a54-8b54-2d3c4e5f6071"};
    for (const std::string& id : std::vector<std::string>(ids.begin(), ids.begin() + std::clamp(tabs, 1, 2))) {
        const fs::path folder = make_folder(scratch / "workfolders" / id);
        std::ofstream(folder / "README.md") << "# A project\n";
        workfolders.push_back({{"id", id}, {"name", fmt::format("project {}", workfolders.size() + 1)}, {"path", folder.string()}});
        layouts[id] = {{"rightWidth", 300}, {"terminalHeight", nullptr}, {"terminalCollapsed", false}, {"rightTab", "files"},
                       {"expanded", nlohmann::json::array()}, {"editors", nlohmann::json::array()}, {"activeEditor", nullptr}};
    }
    std::ofstream(data / "workfolders.json") << nlohmann::json{{"version", 1}, {"workfolders", workfolders}}.dump(2);
    nlohmann::json open_tabs = nlohmann::json::array();
    for (const auto& workfolder : workfolders) open_tabs.push_back(workfolder["id"]);
    std::ofstream(data / "session.json") << nlohmann::json{{"version", 1},
                                                           {"openTabs", open_tabs},
                                                           {"activeTab", workfolders[0]["id"]},
                                                           {"sidebarWidth", 220},
                                                           {"layouts", layouts}}
                                                .dump(2);
}

std::string load_average() {
    std::istringstream line(read_text("/proc/loadavg"));
    std::string one, five, fifteen;
    line >> one >> five >> fifteen;
    return fmt::format("{} {} {}", one, five, fifteen);
}

std::string spread(std::vector<double> values, const char* unit, int precision) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return fmt::format("{:.{}f} {} ({:.{}f}–{:.{}f})", median(values), precision, unit, *low, precision, *high, precision);
}

int run(int argc, char** argv) {
    const int runs = static_cast<int>(number_after(argc, argv, "--runs", 10));
    const int tabs = static_cast<int>(number_after(argc, argv, "--tabs", 2));
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        fmt::print(stderr, "startup needs a display: run it through scripts/bench, or under xvfb-run\n");
        return 1;
    }
    const auto sizes = page_sizes(QUORVANE_BENCH_PAGE);
    if (!sizes) {
        fmt::print(stderr, "the built page is missing from {}\n", QUORVANE_BENCH_PAGE);
        return 1;
    }

    const ScratchFolder scratch_folder("quorvane-startup");
    const fs::path scratch = scratch_folder.path();
    // Both start as a returning user would: one home, caches kept from the warm-up on.
    const std::map<std::string, std::string> common{
        {"HOME", make_folder(scratch / "home").string()},
        {"XDG_CACHE_HOME", (scratch / "home/cache").string()},
        {"XDG_CONFIG_HOME", (scratch / "home/config").string()},
        {"XDG_DATA_HOME", (scratch / "home/data").string()},
        {"XDG_RUNTIME_DIR", make_folder(scratch / "run").string()},
        {"NO_AT_BRIDGE", "1"},
    };
    const Marker ready{"ready", "ready.json", "readyMs"};
    // The program in measurement mode, with a data folder of its own seeded with the tabs.
    auto quorvane_at = [&](std::string name, std::string path, const std::string& folder) {
        Program program{std::move(name), {std::move(path)}, common, make_folder(scratch / folder),
                        {ready, {"first output on screen", "first-output.json", "firstOutputMs"}}};
        program.env["QUORVANE_DATA_DIR"] = program.data.string();
        program.env["QUORVANE_MEASURE"] = "keep";
        seed_tabs(program.data, scratch, tabs);
        return program;
    };
    std::vector<Program> programs{quorvane_at("Quorvane", QUORVANE_BENCH_PROGRAM, "quorvane")};
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--against") programs.push_back(quorvane_at("Quorvane, other build", argv[i + 1], "other"));
    }
    Program bare{"bare WebKitGTK window",
                 {QUORVANE_BENCH_BARE, std::to_string(sizes->html), std::to_string(sizes->script), std::to_string(sizes->style)},
                 common, make_folder(scratch / "bare"), {ready, {"first frame on screen", "painted.json", "paintedMs"}}};
    bare.env["BENCH_DATA_DIR"] = bare.data.string();
    programs.push_back(bare);

    std::map<std::string, std::vector<Sample>> samples;
    int failures = 0;
    // One start of each warms the disk cache and WebKit's caches and is not counted; then they
    // take turns, each round starting with the next one, so that whatever else the machine does
    // falls on all alike.
    for (int i = -1; i < runs; ++i) {
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            const Program& program = programs[(turn + static_cast<std::size_t>(i + 1)) % programs.size()];
            auto sample = run_once(program, scratch / "programs.log");
            if (!sample) {
                ++failures;
            } else if (i >= 0) {
                samples[program.name].push_back(*sample);
            }
        }
    }

    fmt::print("start-up with {} restored tab(s), {} rounds after one warm-up start each, taking turns\n", tabs, runs);
    fmt::print("page: {} B html, {} B script, {} B style (the bare window's page is made up to the same sizes)\n\n", sizes->html,
               sizes->script, sizes->style);
    fmt::print("[load average {}]\n", load_average());
    fmt::print("{:<48} {:>26} {:>24}\n", "median (min–max)", "fork to the marker", "its own count");
    // The medians from the fork, by program and marker, and of PSS by program.
    std::map<std::string, double> fork_medians, pss_medians;
    for (const Program& program : programs) {
        const auto& list = samples[program.name];
        if (list.empty()) {
            fmt::print("{:<48} no run finished\n", program.name);
            continue;
        }
        for (std::size_t m = 0; m < program.markers.size(); ++m) {
            std::vector<double> fork, own;
            for (const auto& s : list) {
                fork.push_back(s.timings[m].fork_ms);
                own.push_back(s.timings[m].own_ms);
            }
            const std::string row = program.name + ", " + program.markers[m].label;
            fork_medians[row] = median(fork);
            fmt::print("{:<48} {:>26} {:>24}\n", row, spread(fork, "ms", 1), spread(own, "ms", 0));
        }
    }
    fmt::print("\n{:<48} {:>26} {:>10}\n", "", "PSS of the tree", "processes");
    for (const Program& program : programs) {
        const auto& list = samples[program.name];
        if (list.empty()) continue;
        std::vector<double> pss, processes;
        for (const auto& s : list) {
            pss.push_back(s.pss_mib);
            processes.push_back(static_cast<double>(s.processes));
        }
        pss_medians[program.name] = median(pss);
        fmt::print("{:<48} {:>26} {:>10.0f}\n", program.name, spread(pss, "MiB", 1), median(processes));
    }
    // What each figure of the program is held against: the goals are set against the bare window's
    // ready; its first frame on screen is the like of the program's first output on screen.
    const std::vector<std::pair<std::string, std::string>> comparisons{
        {"ready", "ready"}, {"first output on screen", "ready"}, {"first output on screen", "first frame on screen"}};
    for (const Program& program : programs) {
        if (&program == &programs.back() || !pss_medians.contains(program.name) || !pss_medians.contains(bare.name)) continue;
        fmt::print("\n{}\n", program.name);
        for (const auto& [ours, theirs] : comparisons) {
            const double ratio = fork_medians[program.name + ", " + ours] / fork_medians[bare.name + ", " + theirs];
            fmt::print("  {:<24} {:.2f}x the bare window's {} (goal: within 1.3x) {}\n", ours + ":", ratio, theirs, ratio <= 1.3 ? "met" : "MISSED");
        }
        const double pss_ratio = pss_medians[program.name] / pss_medians[bare.name];
        fmt::print("  {:<24} {:.2f}x the bare window (goal: within 1.3x) {}\n", "PSS of the tree:", pss_ratio, pss_ratio <= 1.3 ? "met" : "MISSED");
    }
    fmt::print("\nreadyMs counts from Quorvane's state load and from main() in the bare window, firstOutputMs and paintedMs\n"
               "from main(); the bare window writes ready.json before it shows itself, painted.json after its first frame;\n"
               "PSS is taken {} s after the last marker.\n",
               std::chrono::duration_cast<std::chrono::seconds>(settle_before_memory).count());
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::run(argc, argv); }
