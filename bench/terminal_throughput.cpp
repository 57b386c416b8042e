// How fast a terminal's output travels from the pseudo terminal to the page's event sink, next to
// the fastest a reader of the same pseudo terminal can go: a bare poll-and-read loop. Both read a
// `cat` of the same large file on a console set up by spawn_on_pty, in turns, in one run, so that
// the kernel's side of the terminal costs both the same.
//
//   terminal_throughput [--mib N] [--reps N] [--splits]
//   terminal_throughput --bare FILE
//
// --splits adds runs that take the program's path apart, to show where its time goes. --bare runs
// the bare loop once on a `cat` of FILE and prints its milliseconds and bytes as JSON: the anchor
// of the page-level benchmark, which runs the same file through the window.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/events.hpp"
#include "bench_support.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "platform/wakeup.hpp"
#include "terminals/terminal.hpp"
#include "terminals/terminal_threads.hpp"

namespace quorvane {
namespace {

using namespace bench;

constexpr std::size_t read_buffer_bytes = 64 * 1024;
const std::string terminal_id = "bench-terminal";

// Counts what the attached view would receive, and nothing more: the sink itself must not be
// what is measured.
class CountingSink final : public EventSink {
public:
    Result<> emit(std::string_view name, nlohmann::ordered_json payload) override {
        ++events;
        if (name == "terminal://data") {
            bytes += payload["data"].get_ref<const std::string&>().size();
            end = payload["end"].get<std::uint64_t>();
        }
        return {};
    }
    std::uint64_t events = 0;
    std::uint64_t bytes = 0;
    std::uint64_t end = 0;
};

// Plain ASCII lines of varied length, as build logs and listings look. Answers the number of
// line ends: the console turns each into CR LF, so the reader sees that many bytes more.
std::uint64_t write_text_file(const fs::path& file, std::uint64_t bytes) {
    std::string block;
    std::uint64_t block_lines = 0;
    std::uint32_t seed = 12345;
    while (block.size() < 1024 * 1024) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t length = 20 + (seed >> 16) % 100;
        for (std::size_t i = 0; i < length; ++i) block.push_back(static_cast<char>(' ' + (i * 7 + seed) % 95));
        block.push_back('\n');
        ++block_lines;
    }
    std::ofstream out(file, std::ios::binary);
    std::uint64_t written = 0;
    std::uint64_t lines = 0;
    while (written < bytes) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - written));
        out.write(block.data(), static_cast<std::streamsize>(take));
        lines += take == block.size() ? block_lines : static_cast<std::uint64_t>(std::count(block.begin(), block.begin() + take, '\n'));
        written += take;
    }
    if (!out) {
        fmt::print(stderr, "cannot write {}\n", file.string());
        std::exit(1);
    }
    return lines;
}

PtyChild start_cat(const fs::path& file) {
    auto child = spawn_on_pty(PtySpawn{{"/bin/cat", file.string()}, file.parent_path(), PtySize{120, 40}});
    if (!child) {
        fmt::print(stderr, "cannot start cat: {}\n", child.error().message);
        std::exit(1);
    }
    return std::move(*child);
}

struct RunResult {
    double seconds = 0;
    std::uint64_t bytes = 0;  // what reached the reader (or the sink)
    std::uint64_t reads = 0;  // reads that brought bytes
};

// poll + read into 64 KiB, nothing else: the ceiling for any reader of this console.
RunResult run_bare(const fs::path& file) {
    RunResult result;
    auto buffer = std::make_unique<char[]>(read_buffer_bytes);
    const auto begin = Clock::now();
    PtyChild child = start_cat(file);
    pollfd one = {child.output.get(), POLLIN, 0};
    for (;;) {
        if (::poll(&one, 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const ssize_t n = ::read(child.output.get(), buffer.get(), read_buffer_bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once cat has gone and everything was read
        result.bytes += static_cast<std::uint64_t>(n);
        ++result.reads;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    (void)wait_for_exit(child.process.get());
    return result;
}

// A terminal as spawn_terminal assembles it around a started program, with a view attached.
std::shared_ptr<Terminal> make_terminal(PtyChild& child) {
    auto closed = Wakeup::create();
    if (!closed) {
        fmt::print(stderr, "cannot create a wake-up: {}\n", closed.error().message);
        std::exit(1);
    }
    auto pty = std::make_shared<PtyProcess>(child.pid, process_creation_time(child.pid).value_or(0), std::move(child.process),
                                            std::move(child.console), std::move(*closed));
    auto input = std::make_shared<InputQueue>(std::move(child.input));
    auto terminal = std::make_shared<Terminal>("bench-workfolder", pty, input);
    std::lock_guard lock(terminal->output_mutex);
    terminal->attached = true;
    return terminal;
}

// The program's own path: the real output reader on a thread of its own, as a terminal runs it.
RunResult run_program(const fs::path& file) {
    RunResult result;
    auto sink = std::make_shared<CountingSink>();
    const auto begin = Clock::now();
    PtyChild child = start_cat(file);
    auto terminal = make_terminal(child);
    std::thread reader(run_output_reader, sink, terminal_id, terminal, std::move(child.output));
    reader.join();
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    (void)wait_for_exit(terminal->pty->process.get());
    result.bytes = sink->bytes;
    result.reads = sink->events;
    if (sink->end != terminal->output.total()) {
        fmt::print(stderr, "the data events end at {}, the buffer at {}\n", sink->end, terminal->output.total());
    }
    return result;
}

// The reader's loop with its parts switched on one at a time: the wait on the console and the
// wake-up, the append to the ring, the delivery (slice, payload, emit).
struct ReaderParts {
    bool wakeup_wait = true;
    bool append = true;
    bool deliver = true;
};

RunResult run_parts(const fs::path& file, ReaderParts parts) {
    RunResult result;
    auto sink = std::make_shared<CountingSink>();
    auto buffer = std::make_unique<char[]>(read_buffer_bytes);
    const auto begin = Clock::now();
    PtyChild child = start_cat(file);
    auto terminal = make_terminal(child);
    std::thread reader([&] {
        const int fd = child.output.get();
        pollfd one = {fd, POLLIN, 0};
        for (;;) {
            if (parts.wakeup_wait) {
                if (!wait_for_input(fd, terminal->pty->console_closed)) break;
            } else if (::poll(&one, 1, -1) < 0) {
                break;
            }
            auto n = read_some(fd, buffer.get(), read_buffer_bytes);
            if (!n || *n == 0) break;
            result.bytes += *n;
            ++result.reads;
            if (!parts.append) continue;
            std::lock_guard lock(terminal->output_mutex);
            terminal->output.append(std::string_view(buffer.get(), *n));
            if (parts.deliver) deliver_output(*sink, terminal_id, *terminal);
        }
    });
    reader.join();
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    (void)wait_for_exit(terminal->pty->process.get());
    return result;
}

// The reader's own work without any console: append and deliver chunks of the size the console
// hands out, as fast as the processor allows.
double cpu_only_mib_per_second(std::uint64_t bytes, std::size_t chunk_size) {
    auto child_less = std::make_shared<Terminal>("bench-workfolder", nullptr, nullptr);
    child_less->attached = true;
    CountingSink sink;
    std::string chunk(chunk_size, 'x');
    for (std::size_t i = 0; i < chunk.size(); i += 97) chunk[i] = '\n';
    const auto begin = Clock::now();
    for (std::uint64_t done = 0; done < bytes; done += chunk.size()) {
        std::lock_guard lock(child_less->output_mutex);
        child_less->output.append(chunk);
        deliver_output(sink, terminal_id, *child_less);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

struct Series {
    std::string name;
    std::function<RunResult()> run;
    std::vector<double> mib_per_second;
    std::uint64_t bytes = 0;
    std::uint64_t reads = 0;
};

// The processor time this process has used so far, in milliseconds.
double own_processor_ms() {
    rusage usage{};
    (void)::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int run_bare_once(const char* file) {
    const double before = own_processor_ms();
    const RunResult r = run_bare(file);
    // The reader's own processor time (cat's is its own), to set beside the program's reader.
    fmt::print("{{\"ms\": {:.3f}, \"bytes\": {}, \"processor_ms\": {:.1f}}}\n", r.seconds * 1000, r.bytes, own_processor_ms() - before);
    return 0;
}

int run(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--bare") return run_bare_once(argv[2]);
    const auto mib = static_cast<std::uint64_t>(number_after(argc, argv, "--mib", 256));
    const int reps = static_cast<int>(number_after(argc, argv, "--reps", 7));
    const bool splits = has_flag(argc, argv, "--splits");

    ScratchFolder scratch;
    use_scratch_data(scratch);
    const fs::path file = scratch.path() / "output.txt";
    const std::uint64_t file_bytes = mib * 1024 * 1024;
    const std::uint64_t lines = write_text_file(file, file_bytes);
    // The console turns each LF into CR LF.
    const std::uint64_t expected = file_bytes + lines;

    std::vector<Series> series;
    series.push_back({"bare poll+read", [&] { return run_bare(file); }});
    series.push_back({"run_output_reader", [&] { return run_program(file); }});
    if (splits) {
        series.push_back({"  poll+read (reader's fns)", [&] { return run_parts(file, {.wakeup_wait = false, .append = false, .deliver = false}); }});
        series.push_back({"  + wake-up in the wait", [&] { return run_parts(file, {.wakeup_wait = true, .append = false, .deliver = false}); }});
        series.push_back({"  + append to the ring", [&] { return run_parts(file, {.wakeup_wait = true, .append = true, .deliver = false}); }});
        series.push_back({"  + deliver to the view", [&] { return run_parts(file, {.wakeup_wait = true, .append = true, .deliver = true}); }});
    }

    fmt::print("terminal output throughput: cat of {} MiB of text on a pseudo terminal ({} bytes after CR LF), {} repetitions\n",
               mib, expected, reps);
    // The first round warms the page cache and the allocator and is not counted.
    for (int rep = -1; rep < reps; ++rep) {
        // Each round runs the series in a rotated order, so no series always goes first.
        for (std::size_t k = 0; k < series.size(); ++k) {
            Series& s = series[(k + static_cast<std::size_t>(std::max(rep, 0))) % series.size()];
            RunResult r = s.run();
            if (r.bytes != expected) {
                fmt::print(stderr, "{}: read {} bytes, expected {}\n", s.name, r.bytes, expected);
                return 1;
            }
            if (rep < 0) continue;
            s.mib_per_second.push_back(static_cast<double>(r.bytes) / (1024.0 * 1024.0) / r.seconds);
            s.bytes = r.bytes;
            s.reads = r.reads;
        }
    }

    const double bare = median(series[0].mib_per_second);
    fmt::print("\n{:<28} {:>12} {:>6} {:>6} {:>11} {:>7}\n", "path", "median", "min", "max", "bytes/read", "ratio");
    for (const auto& s : series) {
        const double m = median(s.mib_per_second);
        fmt::print("{:<28} {:>6.0f} MiB/s {:>6.0f} {:>6.0f} {:>11.0f} {:>6.2f}x\n", s.name, m,
                   *std::min_element(s.mib_per_second.begin(), s.mib_per_second.end()),
                   *std::max_element(s.mib_per_second.begin(), s.mib_per_second.end()),
                   static_cast<double>(s.bytes) / static_cast<double>(std::max<std::uint64_t>(s.reads, 1)), m / bare);
    }
    if (splits) {
        const auto bytes_per_read = static_cast<std::size_t>(series[1].bytes / std::max<std::uint64_t>(series[1].reads, 1));
        fmt::print("\nappend + deliver alone, no console, {}-byte chunks: {:.0f} MiB/s\n", bytes_per_read,
                   cpu_only_mib_per_second(1024ull * 1024 * 1024, std::max<std::size_t>(bytes_per_read, 1)));
    }
    const double ratio = median(series[1].mib_per_second) / bare;
    fmt::print("\nprogram path / bare loop: {:.2f}x (goal: at least 0.70x) {}\n", ratio, ratio >= 0.7 ? "met" : "MISSED");
    return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::run(argc, argv); }
