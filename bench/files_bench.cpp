// The File Panel and editor commands on large inputs, through the dispatcher as the page calls
// them, each against what a user would otherwise reach for, in the same run:
//   fs_list of a folder with 100,000 entries      against  ls -l of it (output to /dev/null)
//   file_save of a 10 MB text                     against  write + fsync + rename of the same bytes
//   file_open of that file                        in MB/s
//
//   files_bench [--reps N] [--entries N]
//
// Then the parts of a save and an open, called directly, to show where their time goes.
//
// Every figure is the median of the repetitions, after one warm-up call of each kind: the page
// cache is warm throughout, as it is for a folder the user just looked at.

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
#include "files/text_encoding.hpp"
#include "files/text_files.hpp"

extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string workfolder_id = "6a1d0f2e-3b4c-4d5e-8f60-718293a4b5c6";
constexpr auto answer_timeout = std::chrono::seconds(120);

// A window shell with no window: these commands send no events worth keeping.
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

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The floor a save is held to: the same bytes into a new file beside the target, made durable,
// then put in its place in one step.
double plain_save_ms(const fs::path& target, const std::string& bytes, bool sync_folder = false) {
    const auto begin = Clock::now();
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".plain.tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fmt::print(stderr, "plain save: {}\n", std::strerror(errno));
        std::exit(1);
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fmt::print(stderr, "plain save: {}\n", std::strerror(errno));
            std::exit(1);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        fmt::print(stderr, "plain save: {}\n", std::strerror(errno));
        std::exit(1);
    }
    // The save also makes the rename itself durable; this shows what that step costs alone.
    if (sync_folder) {
        const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::fsync(folder) != 0) {
            fmt::print(stderr, "plain save: {}\n", std::strerror(errno));
            std::exit(1);
        }
        ::close(folder);
    }
    return ms(Clock::now() - begin);
}

// How long a piece of work takes, median of reps.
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

// Reads a whole file with nothing else done: the floor under any open.
std::string read_file(const fs::path& file) {
    std::string bytes(fs::file_size(file), '\0');
    std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A text of plain ASCII lines of varied length, as source code or a log would be.
std::string make_text(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    std::uint32_t seed = 12345;
    while (text.size() < bytes) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t length = 20 + (seed >> 8) % 100;
        for (std::size_t i = 0; i < length && text.size() + 1 < bytes; ++i) text.push_back(static_cast<char>('a' + (seed + i * 7) % 26));
        text.push_back('\n');
    }
    text.resize(bytes);
    text.back() = '\n';
    return text;
}

int run(int argc, char** argv) {
    int reps = 7;
    int entries = 100'000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
        if (std::string_view(argv[i]) == "--entries") entries = std::max(1, std::atoi(argv[i + 1]));
    }
    constexpr std::size_t text_bytes = 10'000'000;

    ScratchFolder scratch;
    // The log goes to the scratch folder, not into the user's data folder.
    ::setenv("QUORVANE_DATA_DIR", (scratch.path() / "data").c_str(), 1);
    const fs::path data = scratch.path() / "data";
    const fs::path work = scratch.path() / "work";
    fs::create_directories(work / "big");
    write_text(data / "workfolders.json",
               nlohmann::json{{"version", 1}, {"workfolders", {{{"id", workfolder_id}, {"name", "Work"}, {"path", work.string()}}}}}.dump());

    // Empty files: the listing reads names and metadata, never content.
    for (int i = 0; i < entries; ++i) {
        const auto name = work / "big" / fmt::format("entry-{:06}.txt", i);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            fmt::print(stderr, "cannot make {}: {}\n", name.string(), std::strerror(errno));
            return 1;
        }
        ::close(fd);
    }
    const std::string text = make_text(text_bytes);

    auto state = load_app_state(data);
    auto shell = std::make_shared<BenchShell>();
    Dispatcher dispatcher(make_command_table(), CommandContext{state, shell});

    // Listing.
    std::vector<double> list_ms, ls_ms;
    const nlohmann::json list_args = {{"workfolderId", workfolder_id}, {"path", "big"}};
    const std::vector<std::string> ls = {"ls", "-l", (work / "big").string()};
    std::size_t listed = call(dispatcher, "fs_list", list_args).value.size();
    run_program(ls);
    for (int i = 0; i < reps; ++i) {
        list_ms.push_back(call(dispatcher, "fs_list", list_args).ms);
        ls_ms.push_back(run_program(ls));
    }
    if (listed != static_cast<std::size_t>(entries)) fmt::print(stderr, "fs_list answered {} entries, not {}\n", listed, entries);

    // Saving: each save expects the version the one before left, as the editor does.
    const nlohmann::json format = {{"encoding", "utf8"}, {"bom", false}, {"eol", "lf"}};
    const auto save_args = [&](const nlohmann::json& expected) {
        return nlohmann::json{{"workfolderId", workfolder_id}, {"path", "doc.txt"}, {"text", text}, {"format", format}, {"expected", expected}};
    };
    std::vector<double> save_ms, plain_ms;
    auto saved = call(dispatcher, "file_save", save_args(nullptr));
    plain_save_ms(work / "plain.txt", text);
    for (int i = 0; i < reps; ++i) {
        // The arguments are built before the clock starts: the page hands them over ready.
        auto args = save_args(nlohmann::json(saved.value["stamp"]));
        saved = call(dispatcher, "file_save", std::move(args));
        if (saved.value["kind"] != "saved") {
            fmt::print(stderr, "file_save answered {}\n", saved.value.dump());
            return 1;
        }
        save_ms.push_back(saved.ms);
        plain_ms.push_back(plain_save_ms(work / "plain.txt", text));
    }

    // Opening. force: the file is close to the size above which the editor asks first.
    std::vector<double> open_ms;
    const nlohmann::json open_args = {{"workfolderId", workfolder_id}, {"path", "doc.txt"}, {"force", true}};
    auto opened = call(dispatcher, "file_open", open_args);
    if (opened.value["kind"] != "text" || opened.value["text"] != text) {
        fmt::print(stderr, "file_open did not give the saved text back\n");
        return 1;
    }
    for (int i = 0; i < reps; ++i) open_ms.push_back(call(dispatcher, "file_open", open_args).ms);
    dispatcher.shut_down();

    // The parts, called directly. The saves go on from the stamp the last one left.
    const TextFormat text_format{.encoding = Encoding::utf8, .bom = false, .eol = Eol::lf};
    std::optional<Stamp> stamp = Stamp{saved.value["stamp"]["mtime"].get<std::string>(), saved.value["stamp"]["size"].get<std::uint64_t>()};
    const double encode_part = median_ms(reps, [&] { (void)encode_text(text, text_format); });
    const double save_direct = median_ms(reps, [&] {
        auto done = save_text_file(work.string(), "doc.txt", text, text_format, stamp);
        if (!done || done->kind != SaveKind::saved) {
            fmt::print(stderr, "direct save failed\n");
            std::exit(1);
        }
        stamp = done->stamp;
    });
    const double plain_folder = median_ms(reps, [&] { plain_save_ms(work / "plain.txt", text, true); });
    const double read_part = median_ms(reps, [&] { (void)read_file(work / "doc.txt"); });
    const std::string bytes = read_file(work / "doc.txt");
    const double detect_part = median_ms(reps, [&] {
        auto detected = detect_text_encoding(bytes);
        if (!detected || !decodes_losslessly(bytes, *detected)) std::exit(1);
    });
    const double decode_part = median_ms(reps, [&] { (void)decode_text(bytes, *detect_text_encoding(bytes)); });
    const double open_direct = median_ms(reps, [&] { (void)open_text_file(work.string(), "doc.txt", LargeFile::open); });
    auto open_result = open_text_file(work.string(), "doc.txt", LargeFile::open);
    const double json_part = median_ms(reps, [&] { (void)to_json_text(open_result_json(*open_result)); });

    const double list = median(list_ms), ls_l = median(ls_ms);
    const double save = median(save_ms), plain = median(plain_ms);
    const double open = median(open_ms);
    const double open_mbps = static_cast<double>(text_bytes) / 1e6 / (open / 1000);
    fmt::print("file commands through the dispatcher, median of {} runs, page cache warm\n\n", reps);
    fmt::print("{:<40} {:>10} {:>10} {:>7}  {}\n", "", "quorvane", "reference", "ratio", "goal");
    fmt::print("{:<40} {:>7.1f} ms {:>7.1f} ms {:>6.2f}x  within 2x of ls -l: {}\n", fmt::format("fs_list, {} entries vs ls -l", entries), list,
               ls_l, list / ls_l, list <= 2 * ls_l ? "met" : "MISSED");
    fmt::print("{:<40} {:>7.1f} ms {:>7.1f} ms {:>6.2f}x  within 1.3x of the plain write: {}\n", "file_save, 10 MB vs write+fsync+rename", save,
               plain, save / plain, save <= 1.3 * plain ? "met" : "MISSED");
    fmt::print("{:<40} {:>7.1f} ms {:>10} {:>7}  200 MB/s or more: {:.0f} MB/s, {}\n", "file_open, 10 MB", open, "", "", open_mbps,
               open_mbps >= 200 ? "met" : "MISSED");
    fmt::print("\nwhere the time goes, each part called directly (median of {} runs)\n", reps);
    const auto part = [](const std::string& name, double value) { fmt::print("  {:<56} {:>7.1f} ms\n", name, value); };
    part("save: encode_text", encode_part);
    part("save: save_text_file (all of a save but the dispatcher)", save_direct);
    part("save: plain write + fsync + rename + fsync of the folder", plain_folder);
    part("open: read of the whole file", read_part);
    part("open: detect_text_encoding + decodes_losslessly", detect_part);
    part("open: decode_text", decode_part);
    part("open: open_text_file (all of an open but the reply)", open_direct);
    part("open: the reply as JSON text (open_result_json, dump)", json_part);
    return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::run(argc, argv); }
