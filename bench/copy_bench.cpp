// A copy between two Workfolders through the dispatcher, as the page makes it (fs_transfer_plan,
// then fs_transfer_run), against cp -r of the same tree, each followed by sync so that both
// figures include getting the bytes onto the disk:
//   1 GiB in 4 x 64 MiB, 64 x 4 MiB, 1,024 x 256 KiB and 16,384 x 16 KiB files
//   page cache warm (the source was just read), and cold where the kernel lets this program
//   drop its caches (root, and /proc/sys/vm writable)
//
//   copy_bench [--reps N]
//
// The tree is made once in a scratch folder, every copy is removed before the next, and the
// scratch folder goes at the end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/window_shell.hpp"

extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string one_id = "9d4a3c5b-6e7f-4081-9c92-a3b4c5d6e7f8";
const std::string two_id = "ae5b4d6c-7f80-4192-8da3-b4c5d6e7f809";
constexpr auto answer_timeout = std::chrono::seconds(600);

// A window shell with no window: the progress events of a copy are not what is measured.
class BenchShell final : public WindowShell {
public:
    Result<> emit(std::string_view, nlohmann::ordered_json) override { return {}; }
    bool main_window_exists() override { return true; }
    Result<> show_main_window() override { return {}; }
    Result<> focus_main_window() override { return {}; }
    void save_window_state(const fs::path&) override {}
    void request_exit(int) override {}
};

class ScratchFolder {
public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "quorvane-bench-XXXXXX").string();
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

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// An answer and how long the dispatcher took to give it. The clock stops in the reply itself,
// so reading the answer's JSON back is not counted: the page's own parse is not ours to time.
struct Timed {
    nlohmann::ordered_json value;
    double ms = 0;
};

Timed call(Dispatcher& dispatcher, const std::string& name, nlohmann::json args) {
    auto answer = std::make_shared<std::promise<std::pair<CommandResult, Clock::time_point>>>();
    auto future = answer->get_future();
    Reply reply([answer](CommandResult result) { answer->set_value({std::move(result), Clock::now()}); });
    const auto begin = Clock::now();
    if (!dispatcher.invoke(name, std::move(args), reply)) {
        fmt::print(stderr, "{}: no such command\n", name);
        std::exit(1);
    }
    if (future.wait_for(answer_timeout) != std::future_status::ready) {
        fmt::print(stderr, "{}: no answer in time\n", name);
        std::exit(1);
    }
    auto [result, at] = future.get();
    if (!result) {
        fmt::print(stderr, "{} failed: {}\n", name, result.error().message);
        std::exit(1);
    }
    return Timed{nlohmann::ordered_json::parse(result->text), ms(at - begin)};
}

// Runs a program to its end with its output thrown away, as a user's shell would with > /dev/null.
double run_program(const std::vector<std::string>& argv) {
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

// Files of varied bytes, so that no layer below can skip or shrink them.
std::uint64_t make_tree(const fs::path& root) {
    std::vector<char> block(64u << 20);
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(block.data() + i, &x, 8);
    }
    struct Group {
        const char* folder;
        int count;
        std::size_t bytes;
    };
    const Group groups[] = {{"huge", 4, 64u << 20}, {"large", 64, 4u << 20}, {"medium", 1024, 256u << 10}, {"small", 16384, 16u << 10}};
    std::uint64_t total = 0;
    std::size_t offset = 0;
    for (const auto& g : groups) {
        for (int i = 0; i < g.count; ++i) {
            // Small files go 512 to a folder, as a source tree or a photo library holds them.
            const auto folder = root / g.folder / fmt::format("part-{:02}", i / 512);
            fs::create_directories(folder);
            if (offset + g.bytes > block.size()) offset = 0;
            std::ofstream(folder / fmt::format("file-{:05}.bin", i), std::ios::binary).write(block.data() + offset, static_cast<std::streamsize>(g.bytes));
            offset += 4099;
            total += g.bytes;
        }
    }
    return total;
}

// Whether the page cache may be emptied here; the answer decides if the cold rows are run.
bool drop_caches() {
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ::write(fd, "3\n", 2) == 2;
    ::close(fd);
    return done;
}

struct Split {
    double plan = 0, copy = 0, sync = 0;
    double total() const { return plan + copy + sync; }
};

int run(int argc, char** argv) {
    int reps = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
    }

    ScratchFolder scratch;
    // The log goes to the scratch folder, not into the user's data folder.
    ::setenv("QUORVANE_DATA_DIR", (scratch.path() / "data").c_str(), 1);
    const fs::path data = scratch.path() / "data";
    const fs::path one = scratch.path() / "one";
    const fs::path two = scratch.path() / "two";
    const fs::path by_cp = scratch.path() / "by-cp";
    fs::create_directories(data);
    fs::create_directories(two);
    fs::create_directories(by_cp);
    fmt::print("making the 1 GiB tree...\n");
    const std::uint64_t bytes = make_tree(one / "tree");
    run_program({"sync"});
    std::ofstream(data / "workfolders.json") << nlohmann::json{
        {"version", 1},
        {"workfolders", {{{"id", one_id}, {"name", "One"}, {"path", one.string()}}, {{"id", two_id}, {"name", "Two"}, {"path", two.string()}}}}}
                                                    .dump();

    auto state = load_app_state(data);
    auto shell = std::make_shared<BenchShell>();
    Dispatcher dispatcher(make_command_table(), CommandContext{state, shell});

    const nlohmann::json sources = nlohmann::json::array({{{"workfolderId", one_id}, {"path", "tree"}}});
    const nlohmann::json target = {{"workfolderId", two_id}, {"path", ""}};
    int job = 0;
    const auto ours = [&]() {
        Split split;
        auto planned = call(dispatcher, "fs_transfer_plan", {{"kind", "copy"}, {"sources", sources}, {"target", target}});
        split.plan = planned.ms;
        if (planned.value["totals"]["bytes"] != bytes) fmt::print(stderr, "the plan counts {} bytes\n", planned.value["totals"]["bytes"].dump());
        auto ran = call(dispatcher, "fs_transfer_run",
                        {{"jobId", fmt::format("bench-{}", ++job)}, {"kind", "copy"}, {"sources", sources}, {"target", target}, {"resolutions", {nullptr}}});
        split.copy = ran.ms;
        if (!ran.value["errors"].empty() || !ran.value["skipped"].empty()) fmt::print(stderr, "the copy answered {}\n", ran.value.dump());
        split.sync = run_program({"sync"});
        return split;
    };
    const auto theirs = [&]() {
        Split split;
        split.copy = run_program({"cp", "-r", (one / "tree").string(), (by_cp / "tree").string()});
        split.sync = run_program({"sync"});
        return split;
    };
    // Each copy starts from an empty target, with nothing of the last one left to write out.
    const auto clear = [&]() {
        fs::remove_all(two / "tree");
        fs::remove_all(by_cp / "tree");
        run_program({"sync"});
    };

    const bool cold_allowed = drop_caches();
    struct Rows {
        std::vector<Split> ours, theirs;
    };
    Rows warm, cold;
    // Read once so that the warm rows start warm.
    run_program({"cp", "-r", (one / "tree").string(), (by_cp / "tree").string()});
    clear();
    for (int i = 0; i < reps; ++i) {
        warm.ours.push_back(ours());
        clear();
        warm.theirs.push_back(theirs());
        clear();
        if (!cold_allowed) continue;
        drop_caches();
        cold.ours.push_back(ours());
        clear();
        drop_caches();
        cold.theirs.push_back(theirs());
        clear();
    }
    dispatcher.shut_down();

    const auto med = [](const std::vector<Split>& v, double Split::*part) {
        std::vector<double> values;
        for (const auto& s : v) values.push_back(s.*part);
        return median(values);
    };
    const auto med_total = [](const std::vector<Split>& v) {
        std::vector<double> values;
        for (const auto& s : v) values.push_back(s.total());
        return median(values);
    };
    fmt::print("copy of a {:.2f} GiB tree (17,476 files) between two Workfolders, median of {} runs\n\n", static_cast<double>(bytes) / (1u << 30),
               reps);
    fmt::print("{:<34} {:>9} {:>9} {:>9} {:>9} {:>9} {:>7}\n", "", "plan ms", "copy ms", "sync ms", "total ms", "MB/s", "ratio");
    const auto rows = [&](const char* cache, const Rows& r) {
        const double mine = med_total(r.ours), cp = med_total(r.theirs);
        fmt::print("{:<34} {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f} {:>6.2f}x\n", fmt::format("fs_transfer_run + sync, {}", cache),
                   med(r.ours, &Split::plan), med(r.ours, &Split::copy), med(r.ours, &Split::sync), mine,
                   static_cast<double>(bytes) / 1e6 / (mine / 1000), mine / cp);
        fmt::print("{:<34} {:>9} {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f}\n", fmt::format("cp -r + sync, {}", cache), "", med(r.theirs, &Split::copy),
                   med(r.theirs, &Split::sync), cp, static_cast<double>(bytes) / 1e6 / (cp / 1000));
        return mine / cp;
    };
    const double warm_ratio = rows("warm", warm);
    double cold_ratio = 0;
    if (cold_allowed) cold_ratio = rows("cold", cold);
    else fmt::print("cold: not run, the page cache cannot be dropped here (/proc/sys/vm/drop_caches is not writable)\n");
    fmt::print("\nwithin 1.1x of cp -r: warm {:.2f}x, {}", warm_ratio, warm_ratio <= 1.1 ? "met" : "MISSED");
    if (cold_allowed) fmt::print("; cold {:.2f}x, {}", cold_ratio, cold_ratio <= 1.1 ? "met" : "MISSED");
    fmt::print("\n");
    return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::run(argc, argv); }
