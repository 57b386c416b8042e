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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench_support.hpp"
#include "files/text_encoding.hpp"
#include "files/text_files.hpp"

namespace quorvane {
namespace {

using namespace bench;

const std::string workfolder_id = "6a1d0f2e-3b4c-4d5e-8f60-718293a4b5c6";
constexpr auto answer_timeout = std::chrono::seconds(120);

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
    const int reps = static_cast<int>(number_after(argc, argv, "--reps", 7));
    const int entries = static_cast<int>(number_after(argc, argv, "--entries", 100'000));
    constexpr std::size_t text_bytes = 10'000'000;

    ScratchFolder scratch;
    const fs::path data = use_scratch_data(scratch);
    const fs::path work = scratch.path() / "work";
    fs::create_directories(work / "big");
    seed_workfolders(data, {{workfolder_id, "Work", work}});

    for (int i = 0; i < entries; ++i) touch(work / "big" / fmt::format("entry-{:06}.txt", i));
    const std::string text = make_text(text_bytes);

    // These commands send no events worth keeping: a shell that drops them will do.
    auto dispatcher = make_dispatcher(load_app_state(data, sweep_orphan_processes(data)), std::make_shared<HeadlessShell>());

    // Listing.
    std::vector<double> list_ms, ls_ms;
    const nlohmann::json list_args = {{"workfolderId", workfolder_id}, {"path", "big"}};
    const std::vector<std::string> ls = {"ls", "-l", (work / "big").string()};
    std::size_t listed = call(dispatcher, "fs_list", list_args, answer_timeout).value.size();
    run_quietly(ls);
    for (int i = 0; i < reps; ++i) {
        list_ms.push_back(call(dispatcher, "fs_list", list_args, answer_timeout).ms);
        ls_ms.push_back(run_quietly(ls));
    }
    if (listed != static_cast<std::size_t>(entries)) fmt::print(stderr, "fs_list answered {} entries, not {}\n", listed, entries);

    // Saving: each save expects the version the one before left, as the editor does.
    const nlohmann::json format = {{"encoding", "utf8"}, {"bom", false}, {"eol", "lf"}};
    const auto save_args = [&](const nlohmann::json& expected) {
        return nlohmann::json{{"workfolderId", workfolder_id}, {"path", "doc.txt"}, {"text", text}, {"format", format}, {"expected", expected}};
    };
    std::vector<double> save_ms, plain_ms;
    auto saved = call(dispatcher, "file_save", save_args(nullptr), answer_timeout);
    plain_save_ms(work / "plain.txt", text);
    for (int i = 0; i < reps; ++i) {
        // The arguments are built before the clock starts: the page hands them over ready.
        auto args = save_args(nlohmann::json(saved.value["stamp"]));
        saved = call(dispatcher, "file_save", std::move(args), answer_timeout);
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
    auto opened = call(dispatcher, "file_open", open_args, answer_timeout);
    if (opened.value["kind"] != "text" || opened.value["text"] != text) {
        fmt::print(stderr, "file_open did not give the saved text back\n");
        return 1;
    }
    for (int i = 0; i < reps; ++i) open_ms.push_back(call(dispatcher, "file_open", open_args, answer_timeout).ms);
    dispatcher.shut_down();

    // The parts, called directly. The saves go on from the stamp the last one left.
    const TextFormat text_format{.encoding = Encoding::utf8, .bom = false, .eol = Eol::lf};
    std::optional<Stamp> stamp = Stamp{saved.value["stamp"]["mtime"].get<std::string>(), saved.value["stamp"]["size"].get<std::uint64_t>()};
    const double encode_part = median_ms(reps, [&] { (void)encode_text(text, text_format); });
    SavesInPlace in_place;
    const double save_direct = median_ms(reps, [&] {
        auto done = save_text_file(work.string(), "doc.txt", text, text_format, stamp, in_place);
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
