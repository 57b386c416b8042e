// Process entry: the start-up sequence, the window's event loop, and the orderly end.

#include <csignal>
#include <cstdlib>
#include <pthread.h>

#include <fmt/core.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/data_dir.hpp"
#include "app/log.hpp"
#include "app/version.hpp"
#include "assets/assets.hpp"
#include "platform/env.hpp"
#include "platform/single_instance.hpp"
#include "shell/app_window.hpp"
#include "terminals/close.hpp"

namespace quorvane {

namespace {

// The configuration is a constant of the build; it is made on a thread with a large stack, as
// the window shell expects, and a failure there ends the process with its own code.
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr int exit_context_failed = 101;

struct AppContext {
    WindowConfig window;
};

AppContext build_context() {
    return AppContext{WindowConfig{
        .pages = [](std::string_view path) -> std::optional<ServedFile> {
            auto asset = find_asset(path);
            if (!asset) return std::nullopt;
            return ServedFile{std::move(asset->bytes), std::string(asset->media_type)};
        },
        .content_security_policy = std::string(content_security_policy()),
    }};
}

std::optional<AppContext> build_context_on_large_stack() {
    struct Job {
        std::optional<AppContext> context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    pthread_t thread;
    int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->context = build_context();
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

// The name of the desktop session the window goes to: one running program per user and display.
std::string display_name() {
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        if (auto value = get_env(variable); value && !value->empty()) return *value;
    }
    return "no-display";
}

int run() {
    const auto data_folder = data_dir();
    log_line(LogLevel::info, fmt::format("Quorvane {} starting", app_version));

    // The single-instance lock decides before any store is read: a second start only knocks.
    auto lock_folder = instance_folder(data_folder);
    const std::string lock_name = instance_name(display_name());
    std::optional<InstanceLock> lock;
    if (lock_folder) {
        auto taken = take_instance_lock(*lock_folder, lock_name);
        if (taken) {
            lock.emplace(std::move(*taken));
        } else if (auto knocked = knock_on_instance(*lock_folder, lock_name); knocked) {
            return 0;
        } else {
            log_line(LogLevel::warn, fmt::format("the running instance did not answer: {}", knocked.error().message));
        }
    } else {
        log_line(LogLevel::warn, fmt::format("no single-instance lock: {}", lock_folder.error().message));
    }

    auto state = load_app_state(data_folder);

    auto context = build_context_on_large_stack();
    if (!context) return exit_context_failed;

    // The window shell prefers X11, where a window can be placed.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) {
        log_line(LogLevel::error, "FATAL: cannot open a display (is DISPLAY set?)");
        fmt::print(stderr, "Quorvane cannot open a display. Start it from a desktop session, or under Xvfb.\n");
        return 1;
    }

    auto window = AppWindow::create(std::move(context->window));
    Dispatcher dispatcher(make_command_table(), CommandContext{state, window});
    window->set_dispatcher(&dispatcher);

    guint lock_watch = 0;
    if (lock) {
        lock_watch = g_unix_fd_add(
            lock->listener(), G_IO_IN,
            [](gint, GIOCondition, gpointer data) -> gboolean {
                auto* pair = static_cast<std::pair<InstanceLock*, AppWindow*>*>(data);
                if (pair->first->accept_request() == "focus") pair->second->bring_forward();
                return G_SOURCE_CONTINUE;
            },
            new std::pair<InstanceLock*, AppWindow*>(&*lock, window.get()));
    }

    // Ctrl+C in a terminal, or a session ending, takes the same road as the page's exit.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        g_unix_signal_add(signal, [](gpointer data) -> gboolean {
            log_line(LogLevel::info, "exit requested by a signal");
            static_cast<AppWindow*>(data)->request_exit(0);
            return G_SOURCE_CONTINUE;
        }, window.get());
    }

    window->restore_placement(state->data_folder);
    window->load();
    gtk_main();

    // The end of the event loop: whatever asked for it, the placement is saved and every
    // terminal closed before the process ends.
    if (lock_watch != 0) g_source_remove(lock_watch);
    if (window->main_window_exists()) window->save_window_state(state->data_folder);
    close_all_terminals(*state->registry);
    window->set_dispatcher(nullptr);
    dispatcher.shut_down();
    return window->exit_code();
}

}  // namespace

}  // namespace quorvane

// There is no process-wide job to enter here: each terminal's shell runs in a session of its own
// that dies with the thread that started it (and its session is ended on close and at exit), and
// the next start sweeps whatever a crash left behind.
int main() { return quorvane::run(); }
