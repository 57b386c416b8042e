// Process entry: the start-up sequence, the window's event loop, and the orderly end.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>
#include <pthread.h>

#include <fmt/core.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/load_app_state.hpp"
#include "assets/assets.hpp"
#include "base/app_state.hpp"
#include "base/data_dir.hpp"
#include "base/log.hpp"
#include "base/store.hpp"
#include "base/version.hpp"
#include "command_table.hpp"
#include "files/files_state.hpp"
#include "files/path_guard.hpp"
#include "files/transfer_commands.hpp"
#include "platform/env.hpp"
#include "platform/gpu.hpp"
#include "platform/memory.hpp"
#include "platform/session_watchdog.hpp"
#include "platform/single_instance.hpp"
#include "shell/app_window.hpp"
#include "shell/knock_listener.hpp"
#include "terminals/close.hpp"
#include "terminals/registry.hpp"

namespace quorvane {

namespace {

// The configuration is a constant of the build; it is made on a thread with a large stack, as
// the window shell expects, and a failure there ends the process with its own code.
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr int exit_context_failed = 101;

// How long a start waits on a lock whose holder does not answer its knocks: a killed instance's
// last threads let go of it within moments, and one still starting answers once its window
// listens, which takes a few seconds on a busy machine.
constexpr auto instance_patience = std::chrono::seconds(15);

// How long the end waits for the pool's running tasks once the terminals are closed. A task held
// in the kernel (a stat on a network share whose server went away) may never come back; waiting
// for it kept the process, and the instance lock a new start needs, for as long.
constexpr std::chrono::seconds pool_patience_at_exit{3};

// Ends the process without the orderly teardown, whose destructors would wait for a pool task
// that does not end. What matters is written by then (the placement, and processes.json unless
// a save of it is what hangs); the kernel ends every thread, task or not, and only then lets go
// of the instance lock and the watchdog's socket, so no code of ours runs beside a next start.
// A task cut short this way leaves what a crash would: a store's or a save's temporary file,
// never a half-written store; a document being saved in place (one with other hard links, or on
// a mount that refuses its mode) may be left part written, its old content in the copy beside
// it, which the end names in the log first; and a terminal it was starting dies with its thread
// and is in the watchdog's hands, then the next start's sweep.
[[noreturn]] void end_process_now(int exit_code) {
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

struct AppContext {
    WindowConfig window;
};

AppContext build_context(bool automation) {
    return AppContext{WindowConfig{
        .pages = [](std::string_view path) -> std::optional<ServedFile> {
            auto asset = find_asset(path);
            if (!asset) return std::nullopt;
            return ServedFile{std::move(asset->bytes), std::string(asset->media_type)};
        },
        .content_security_policy = std::string(content_security_policy()),
        .automation = automation,
        .software_drawing = !has_gpu_render_node(),
    }};
}

std::optional<AppContext> build_context_on_large_stack(bool automation) {
    struct Job {
        bool automation;
        std::optional<AppContext> context;
    } job{automation, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    pthread_t thread;
    int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<Job*>(data);
            // An exception can't leave a thread: the failure takes the same way out as any other.
            try {
                job->context = build_context(job->automation);
            } catch (const std::exception& e) {
                fmt::print(stderr, "the configuration could not be built: {}\n", e.what());
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        fmt::print(stderr, "unable to create thread with 8MiB stack\n");
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

// The one switch the program knows; anything else on the command line is ignored.
bool automation_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") return true;
    }
    return false;
}

// WebKit opens its inspector server wherever these variables point, automation or not, and our
// children inherit them. Only the switch keeps the driver's address, and only on the loopback
// interface; the inspector's web front end is never wanted. Runs before any thread exists.
std::vector<const char*> drop_inspector_servers(bool automation) {
    std::vector<const char*> dropped;
    for (const char* variable : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) {
        auto value = get_env(variable);
        if (!value) continue;
        if (automation && std::string_view(variable) == "WEBKIT_INSPECTOR_SERVER" && value->starts_with("127.0.0.1:")) continue;
        unsetenv(variable);
        dropped.push_back(variable);
    }
    return dropped;
}

// A start that can neither take the lock nor reach its holder would run as a second copy on the
// same stores: it ends instead, and says why.
int refuse_to_start(const std::string& message) {
    log_line(LogLevel::error, message);
    fmt::print(stderr, "{}\n", message);
    return 1;
}

std::string lock_unchecked(const std::filesystem::path& data_folder, const std::string& why) {
    return fmt::format("Quorvane can't tell whether it is already running for the data folder {}: {}", data_folder.string(), why);
}

// With QUORVANE_MEASURE set to any value, the moments the page reports are noted in milliseconds
// from the start of main(), beside ready.json: the start-up benchmarks wait for them. A value
// other than "keep" or "dispose" notes them in a start like a user's, outside measurement mode.
std::function<void()> measurement_marker(const std::filesystem::path& data_folder, std::chrono::steady_clock::time_point started,
                                         std::string file_name, std::string field, std::string moment) {
    if (!get_env("QUORVANE_MEASURE")) return nullptr;
    return [file = data_folder / file_name, field = std::move(field), moment = std::move(moment), started] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        log_line(LogLevel::info, fmt::format("{} after {} ms", moment, ms));
        nlohmann::ordered_json marker;
        marker[field] = static_cast<std::uint64_t>(ms);
        if (auto written = write_store_atomic(file, marker); !written) {
            log_line(LogLevel::warn, fmt::format("{} marker failed: {}", file.filename().string(), written.error().message));
        }
    };
}

int run(std::chrono::steady_clock::time_point started, bool automation, const std::vector<const char*>& dropped_variables) {
    auto checked_folder = data_dir();
    if (!checked_folder) {
        fmt::print(stderr, "Quorvane can't start: {}\n", checked_folder.error().message);
        return 1;
    }
    const auto data_folder = *checked_folder;
    log_line(LogLevel::info, fmt::format("Quorvane {} starting", app_version));
    for (const char* variable : dropped_variables) {
        log_line(LogLevel::warn, fmt::format("{} ignored: no inspector server without the automation switch, and none off 127.0.0.1", variable));
    }

    // The single-instance lock decides before any store is read: one running program per data
    // folder, whatever display it was started on. A second start only knocks; a holder that never
    // answers is an instance that is ending, and its lock is waited for.
    auto place = instance_place(data_folder);
    if (!place) return refuse_to_start(lock_unchecked(data_folder, place.error().message));
    auto taken = take_lock_or_hand_over(*place, instance_patience);
    if (!taken && taken.error().code == EWOULDBLOCK) {
        return refuse_to_start(fmt::format("Quorvane is already running for the data folder {}, but it does not answer: {}",
                                           data_folder.string(), taken.error().message));
    }
    if (!taken) return refuse_to_start(lock_unchecked(data_folder, taken.error().message));
    // Another instance runs and heard the knock: it owns the stores and the terminals, so this
    // start touches nothing and ends.
    if (!*taken) return 0;
    auto lock = std::move(**taken);
    if (lock.listener() < 0) log_line(LogLevel::warn, "a later start can't bring this window forward: no socket to knock on");

    // What the terminals start ends with the program, however it ends: the watchdog is made
    // now, while this is the only thread.
    auto watchdog = SessionWatchdog::start();
    if (!watchdog) {
        log_line(LogLevel::error, fmt::format("could not enter app job: {}", watchdog.error().message));
        log_line(LogLevel::warn, "running without the app job; orphan sweep at next start is the fallback");
    }
    // What an earlier run left is ended before anything that may fail (the display, the window):
    // a start that ends early must not leave it running until a start that succeeds.
    auto registry = sweep_orphan_processes(data_folder);

    if (automation) log_line(LogLevel::warn, "automation switch given: a WebDriver session may drive the window");
    auto context = build_context_on_large_stack(automation);
    if (!context) return exit_context_failed;
    context->window.first_output_shown =
        measurement_marker(data_folder, started, "first-output.json", "firstOutputMs", "first terminal output on screen");
    context->window.tab_usable_shown = measurement_marker(data_folder, started, "tab-usable.json", "tabUsableMs", "active tab usable on screen");

    // The window's class is the application identifier, the name of the desktop entry, so the
    // desktop shows the window under that entry and its icon.
    g_set_prgname(QUORVANE_APP_ID);
    // The window shell prefers X11, where a window can be placed.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) {
        log_line(LogLevel::error, "FATAL: cannot open a display (is DISPLAY set?)");
        fmt::print(stderr, "Quorvane cannot open a display. Start it from a desktop session, or under Xvfb.\n");
        return 1;
    }
    // GTK's start derives the class from the name, with a capital first letter; the entry names
    // the identifier as it is.
    gdk_set_program_class(QUORVANE_APP_ID);

    // The page starts loading before the stores are read: its web process takes far longer to
    // come up than they take, and its first call waits for the event loop, by which time the
    // state is loaded and the dispatcher set.
    auto window = AppWindow::create(std::move(context->window));
    window->load();

    auto state = load_app_state(data_folder, std::move(registry));
    // The ready marker counts from here, as the other markers do.
    state->launched = started;
    if (watchdog) state->registry->watch_with(std::make_shared<const SessionWatchdog>(std::move(*watchdog)));
    Dispatcher dispatcher(make_command_table(), CommandContext{state, window});
    window->set_dispatcher(&dispatcher);
    window->set_notices([state](std::string notice) { state->notices.with([&](std::vector<std::string>& list) { list.push_back(std::move(notice)); }); });

    // A second start knocks on the lock's socket; the listener goes before the window does.
    auto knocks = std::make_unique<KnockListener>(lock, [window = window.get()] { window->bring_forward(); });

    // Ctrl+C in a terminal, or a session ending, takes the same road as the page's exit.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        g_unix_signal_add(signal, [](gpointer data) -> gboolean {
            log_line(LogLevel::info, "exit requested by a signal");
            static_cast<AppWindow*>(data)->request_exit(0);
            return G_SOURCE_CONTINUE;
        }, window.get());
    }

    window->restore_placement(state->data_folder);
    gtk_main();

    // The end of the event loop: whatever asked for it, the placement is saved and every
    // terminal closed before the process ends.
    knocks.reset();
    if (window->main_window_exists()) window->save_window_state(state->data_folder);
    // The user asked to leave: the window goes now, and work still running is told to stop
    // rather than waited for in full (the pool gets a few seconds below).
    window->hide();
    cancel_all_transfers(*state->files);
    // A save of processes.json still running belongs to a task of the pool, waited for below.
    close_all_terminals_without_waiting(*state->registry);
    window->set_dispatcher(nullptr);
    const bool pool_ended = dispatcher.shut_down_within(pool_patience_at_exit);
    // A terminal whose start was still running on the pool above is registered only now.
    if (pool_ended) {
        close_all_terminals(*state->registry);
        return window->exit_code();
    }
    log_line(LogLevel::warn, fmt::format("a background task still runs {} s after the window closed (a file system that does not "
                                         "answer?): the program ends without waiting for it",
                                         pool_patience_at_exit.count()));
    for (const auto& [document, copy] : state->files->saves_in_place.copy()) {
        log_line(LogLevel::warn, fmt::format("the save of {} is cut short and may have left it part written: its old content is in {}",
                                             display_path(document), display_path(copy)));
    }
    // The task still running may be a terminal's start held up writing processes.json itself:
    // the end waits for that save no more than for the task.
    if (!close_all_terminals_without_waiting(*state->registry)) {
        log_line(LogLevel::warn, "processes.json was not rewritten at the end: a save of it still runs; the next start ends the "
                                 "terminals it lists");
    }
    end_process_now(window->exit_code());
}

}  // namespace

}  // namespace quorvane

// Each terminal's shell runs in a session of its own, ended on close and at exit; should the
// program die, the watchdog made at start ends those sessions, and the next start sweeps whatever
// is left of a recorded shell.
int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    quorvane::tune_allocator_for_documents();
    const bool automation = quorvane::automation_requested(argc, argv);
    const auto dropped = quorvane::drop_inspector_servers(automation);
    return quorvane::run(started, automation, dropped);
}
