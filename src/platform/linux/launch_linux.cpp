#include "platform/launch.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include <gio/gio.h>

#include "platform/env.hpp"
#include "platform/linux/exec_report.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/unique_fd.hpp"
#include "platform/linux/syscall_helpers.hpp"

namespace quorvane {

using linux_calls::retry;

namespace {

// A file manager that is not running yet is started by the bus first, which takes a few
// seconds; one that has not answered by then is taken as absent, and the folder is opened.
constexpr gint show_items_timeout_ms = 10'000;

// The sentence of a GLib error, which is freed here.
std::string take_message(GError* error) {
    if (error == nullptr) return system_error_text(EIO);
    std::string message = error->message;
    g_error_free(error);
    return message;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_executable_file(const std::filesystem::path& candidate) {
    struct stat info{};
    return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

// The process that becomes the program. Only async-signal-safe calls from here on: the parent
// has other threads, whose locks may be held forever in this copy of it.
[[noreturn]] void become_program(int report_fd, int null_fd, const char* program, char* const* argv) {
    linux_calls::reset_signals_in_child();

    // Not to keep whatever folder we run in busy, say a mount the user wants to unmount.
    if (::chdir("/") != 0) linux_calls::report_exec_failure(report_fd, errno);
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(null_fd, fd) < 0) linux_calls::report_exec_failure(report_fd, errno);
    }
    // Nothing of ours reaches the program; the report pipe stays open up to the exec, which
    // closes it and so tells the parent that the program runs.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program, argv);
    linux_calls::report_exec_failure(report_fd, errno);
}

// The first child: a session of its own, then the program in a second child, and gone. The
// program is then nobody's child of ours, so we never have to reap it and never end it.
[[noreturn]] void start_session(int report_fd, int null_fd, const char* program, char* const* argv) {
    // The descriptors move above the standard ones, which are about to be replaced.
    report_fd = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
    if (report_fd < 0) ::_exit(127);
    null_fd = ::fcntl(null_fd, F_DUPFD_CLOEXEC, 3);
    if (null_fd < 0) linux_calls::report_exec_failure(report_fd, errno);
    if (::setsid() < 0) linux_calls::report_exec_failure(report_fd, errno);
    // _Fork runs no fork handlers, which fork would, and which are not safe here.
    const pid_t program_pid = ::_Fork();
    if (program_pid < 0) linux_calls::report_exec_failure(report_fd, errno);
    if (program_pid == 0) become_program(report_fd, null_fd, program, argv);
    ::_exit(0);
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_variable) {
    if (name.empty() || name.find('/') != std::string_view::npos || has_nul(name)) return std::nullopt;
    std::size_t start = 0;
    while (start <= path_variable.size()) {
        const auto end = std::min(path_variable.find(':', start), path_variable.size());
        const auto entry = path_variable.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/' && !has_nul(entry)) {
            auto candidate = std::filesystem::path(std::string(entry)) / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

Result<> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    if (has_nul(program.native())) return fail_errno(EINVAL);
    for (const auto& arg : args) {
        // exec would cut such an argument short and pass a different one.
        if (has_nul(arg)) return fail_errno(EINVAL);
    }
    // Everything the children need is made here: after the fork they may not allocate.
    std::vector<std::string> strings;
    strings.reserve(args.size() + 1);
    strings.push_back(program.native());
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : strings) argv.push_back(text.data());
    argv.push_back(nullptr);

    int null_raw = retry([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); });
    if (null_raw < 0) return fail_errno(errno);
    UniqueFd null_fd(null_raw);
    auto started = linux_calls::fork_with_exec_report(
        [&](int report_fd) { start_session(report_fd, null_fd.get(), program.c_str(), argv.data()); });
    if (!started) return fail(started.error());
    null_fd.reset();
    // The first child ended at once; reaping it is all the waiting we do.
    retry([&] { return ::waitpid(started->pid, nullptr, 0); });
    if (!started->exec_error) return fail(started->exec_error.error());
    if (*started->exec_error != 0) return fail_errno(*started->exec_error);
    return {};
}

std::optional<std::string> session_bus_address() {
    if (auto address = get_env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return *address;
    // Where the desktop's bus listens when the environment does not say. Without either there
    // is no bus: GLib would then start one of its own, which would outlive us for nothing.
    auto runtime = get_env("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty() || runtime->front() != '/' || has_nul(*runtime)) return std::nullopt;
    const auto socket = std::filesystem::path(*runtime) / "bus";
    struct stat info{};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    GCharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
    return "unix:path=" + std::string(escaped.get());
}

Result<> show_in_file_manager(const std::string& bus_address, const std::filesystem::path& item) {
    if (has_nul(item.native())) return fail_errno(EINVAL);
    GError* error = nullptr;
    GCharPtr uri(g_filename_to_uri(item.c_str(), nullptr, &error));
    if (!uri) return fail(take_message(error));
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // A connection of our own for the one call: the shared one of GLib would be set up from the
    // environment, with a bus started on demand when none is found.
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr, nullptr, &error));
    if (!bus) return fail(take_message(error));
    const gchar* uris[] = {uri.get(), nullptr};
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms, nullptr, &error));
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    if (!reply) return fail(take_message(error));
    return {};
}

}  // namespace quorvane
