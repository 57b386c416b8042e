#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "files/shell_ops.hpp"
#include "platform/launch.hpp"
#include "platform/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/harness.hpp"
#include "support/outcome.hpp"
#include "support/seed.hpp"

// posix_spawn needs this process's environment to hand to dbus-daemon.
extern char** environ;

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::TempFolder;
using testing::outcome;
using testing::read_text;
using testing::seed_data_folder;
using testing::workfolder_record;
using testing::write_text;

namespace fs = std::filesystem;

// One limit for anything a detached program or the bus does: it ends the test, not the run.
constexpr auto record_timeout = std::chrono::seconds(20);

// The id is seeded as the Workfolder record's id and passed as workfolderId to the dispatcher
// commands.
const std::string workfolder_id = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr const char* odd_name = "-rf \"odd\" name's $(x) `y`;.txt";
// The refusal texts are compared after an "error: " prefix, so they must match word for word.
constexpr const char* outside_refusal = "The path is outside the Workfolder.";
// Expected when no usable xdg-open is found on the PATH entries; it ends in the message for
// ENOENT.
constexpr const char* no_opener = "Explorer could not be started: No such file or directory (os error 2)";

// How one start of the stand-in opener went, as it saw it.
struct Start {
    std::vector<std::string> argv;  // the arguments after the program
    // The parent process id, read from the start's /proc stat.
    long parent = 0;
    // The session id from the same stat line; a start in a session of its own differs from the
    // test's.
    long session = 0;
    std::string standard_input;  // what its standard input is
    // True when marker_fd was still open inside the started script.
    bool marker_inherited = false;
};

// The descriptor a test leaves open (not close-on-exec) to see whether a start passes it on.
constexpr int marker_fd = 57;

// A stand-in for xdg-open in a folder of its own. Each start writes what it was given to a
// named pipe, which the test reads: no start is missed and none is waited for by polling.
class StandInOpener {
public:
    // Creates the bin folder and the pipe (mode 0600), then writes the script; {} are fmt fields
    // and {{ }} come out as the shell's own braces. A single printf sends the stat line, the
    // marker state, the target of fd 0 and every argument, each ended by NUL, so each start is one
    // write of one record between one open and one close of the pipe.
    StandInOpener() {
        fs::create_directories(m_bin);
        EXPECT_EQ(::mkfifo(m_fifo.c_str(), 0600), 0);
        write_text(m_bin / "xdg-open", fmt::format(R"(#!/bin/sh
stat=$(cat /proc/$$/stat)
if [ -e /proc/$$/fd/{} ]; then marker=inherited; else marker=closed; fi
input=$(readlink /proc/$$/fd/0)
{{ printf '%s\0' "$stat" "$marker" "$input" "$@"; }} > '{}'
)",
                                                   marker_fd, m_fifo.string()));
        // owner_all makes the script executable; find_program passes over a file that is not.
        fs::permissions(m_bin / "xdg-open", fs::perms::owner_all);
    }

    // The folder alone, for the tests that build their own PATH from it.
    const fs::path& bin() const { return m_bin; }

    // The services the tests hand to the operations: the stand-in on the PATH, no bus.
    DesktopServices services() const { return DesktopServices{.path_variable = "/nonexistent:" + m_bin.string(), .session_bus = std::nullopt}; }

    // The next start, in the order the starts write.
    std::optional<Start> next() {
        // O_NONBLOCK lets opening the read end return at once even when no start has opened the
        // pipe for writing yet.
        UniqueFd fd(::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + record_timeout;
        std::string data;
        for (;;) {
            // The time left is worked out again on each turn, so the whole wait for one record
            // never runs past record_timeout.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd wait{fd.get(), POLLIN, 0};
            // A poll that times out or fails goes back to the deadline check, which returns
            // nullopt once the time is used up.
            if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            // A read that finds no data yet on the non-blocking pipe returns a negative count and
            // the loop waits again.
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) data.append(buffer, static_cast<std::size_t>(n));
            // A fresh reader sees the end only once a writer has come and gone.
            if (n == 0) break;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Splits on NUL; each field ends in NUL, so "S\0closed\0/dev/null\0/x\0" gives the four
        // fields S, closed, /dev/null and /x, and any bytes after the last NUL are dropped.
        for (std::size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1) fields.push_back(data.substr(start, end - start));
        // Fewer than the three fixed fields means the record is incomplete, which counts as no
        // start.
        if (fields.size() < 3) return std::nullopt;
        Start result;
        // After the name in parentheses: state, parent, group, session.
        std::istringstream stat(fields[0].substr(fields[0].rfind(')') + 1));
        std::string state;
        long group = 0;
        // The group is read only so the session after it lands in the right field.
        stat >> state >> result.parent >> group >> result.session;
        result.marker_inherited = fields[1] == "inherited";
        result.standard_input = fields[2];
        // Every field after the three fixed ones is an argument; a start with none gives an empty
        // argv.
        result.argv.assign(fields.begin() + 3, fields.end());
        return result;
    }

    // The arguments of the next start; a start that never comes fails the test.
    std::vector<std::string> next_argv() {
        // Waits up to record_timeout for the record.
        auto start = next();
        if (!start) {
            // The failure is not fatal; the empty vector returned also fails the caller's
            // comparison.
            ADD_FAILURE() << "the stand-in opener was not started";
            return {};
        }
        return start->argv;
    }

private:
    // Declared before m_bin and m_fifo, whose initialisers use it, so it exists first.
    TempFolder m_temp;
    fs::path m_bin = fs::canonical(m_temp.path()) / "bin";
    fs::path m_fifo = fs::canonical(m_temp.path()) / "starts.fifo";
};

// A Workfolder "work" with awkward names, a link inside it and a link that leads outside.
void make_tree(const fs::path& base) {
    // The link targets are relative to the link's own folder: inside-link reaches work/dir with
    // blanks, while out-link and secret-link.txt reach base/outside.
    const auto work = base / "work";
    write_text(work / odd_name, "x");
    write_text(work / "dir with blanks" / "inner.txt", "x");
    write_text(work / "line\nbreak.txt", "x");
    write_text(work / "a b\"c.txt", "x");
    write_text(base / "outside" / "secret.txt", "x");
    fs::create_directory_symlink("dir with blanks", work / "inside-link");
    fs::create_directory_symlink("../outside", work / "out-link");
    fs::create_symlink("../outside/secret.txt", work / "secret-link.txt");
}

// Members are set up in declaration order (temp, base, work, workfolder, opener) and the tree is
// built afterwards in the constructor body.
class ShellOps : public ::testing::Test {
protected:
    ShellOps() { make_tree(base); }

    TempFolder temp;
    fs::path base = fs::canonical(temp.path());
    fs::path work = base / "work";
    // The Workfolder is the canonical work folder, the same form the expected target paths use.
    WorkfolderRef workfolder{.path = work.string()};
    StandInOpener opener;
};

// Each case must succeed and must produce exactly one start whose only argument is the target: a
// link resolves to its real folder, an empty path gives the Workfolder itself and the URL comes
// through unchanged.
TEST_F(ShellOps, EveryTargetArrivesAsOneArgument) {
    struct Case {
        std::function<Result<>()> operation;
        fs::path target;
    };
    // Services without a bus, so open_in_file_manager on a file falls back to the file's folder.
    const auto services = opener.services();
    const Case cases[] = {
        {[&] { return open_with_default_app(services, workfolder, odd_name); }, work / odd_name},
        {[&] { return open_with_default_app(services, workfolder, "line\nbreak.txt"); }, work / "line\nbreak.txt"},
        {[&] { return open_with_default_app(services, workfolder, "dir with blanks"); }, work / "dir with blanks"},
        {[&] { return open_with_default_app(services, workfolder, "inside-link"); }, work / "dir with blanks"},
        {[&] { return open_in_file_manager(services, workfolder, ""); }, work},
        {[&] { return open_in_file_manager(services, workfolder, "dir with blanks"); }, work / "dir with blanks"},
        // Without a file manager on a bus, a file's folder opens.
        {[&] { return open_in_file_manager(services, workfolder, odd_name); }, work},
        {[&] { return open_in_file_manager(services, workfolder, "inside-link/inner.txt"); }, work / "dir with blanks"},
        {[&] { return open_url(services, "https://example.com/path?q=a&b='c';$(x)#-x"); }, "https://example.com/path?q=a&b='c';$(x)#-x"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // ASSERT stops at the first failing operation, so later records are not paired with the
        // wrong case.
        ASSERT_EQ(outcome(cases[i].operation()), "null") << i;
        EXPECT_EQ(opener.next_argv(), std::vector<std::string>{cases[i].target.string()}) << i;
    }
}

TEST_F(ShellOps, TheOpenerIsStartedOutsideOurProcessFamily) {
    // A descriptor of ours that a careless start would hand on.
    UniqueFd marker(::dup2(STDERR_FILENO, marker_fd));
    ASSERT_TRUE(marker.valid());
    ASSERT_EQ(outcome(open_with_default_app(opener.services(), workfolder, "dir with blanks")), "null");
    auto start = opener.next();
    ASSERT_TRUE(start);
    EXPECT_NE(start->parent, static_cast<long>(::getpid()));
    EXPECT_NE(start->session, static_cast<long>(::getsid(0)));
    EXPECT_EQ(start->standard_input, "/dev/null");
    EXPECT_FALSE(start->marker_inherited);
}

TEST_F(ShellOps, RefusalsStartNothing) {
    struct Case {
        std::function<Result<>()> operation;
        std::string answer;
    };
    const auto services = opener.services();
    // The inner lambdas copy their arguments, so each case keeps its own path or address after the
    // helpers return.
    const auto item = [&](auto operation, std::string relative) { return [=, this] { return operation(services, workfolder, relative); }; };
    const auto url = [&](std::string address) { return [=] { return open_url(services, address); }; };
    const Case cases[] = {
        {url("http://example.com/"), "Invalid link."},
        {url("HTTPS://example.com/"), "Invalid link."},
        {url("https:/example.com/"), "Invalid link."},
        {url("file:///etc/passwd"), "Invalid link."},
        {url("-https://example.com/"), "Invalid link."},
        {url(""), "Invalid link."},
        {url("https://example.com/\ta"), "Invalid link."},
        {url("https://example.com/\"a"), "Invalid link."},
        {url("https://example.com/\x01"), "Invalid link."},
        {url("https://example.com/\x7f"), "Invalid link."},
        {url("https://example.com/\u00a0"), "Invalid link."},
        {url("https://example.com/\u0085"), "Invalid link."},
        {url("https://example.com/\u3000"), "Invalid link."},
        {url(std::string("https://example.com/\0a", 22)), "Invalid link."},
        {item(open_with_default_app, "../outside/secret.txt"), outside_refusal},
        {item(open_with_default_app, "out-link"), outside_refusal},
        {item(open_with_default_app, "secret-link.txt"), outside_refusal},
        {item(open_with_default_app, "/etc/passwd"), "Not found: /etc/passwd"},
        {item(open_with_default_app, "missing"), "Not found: missing"},
        {item(open_in_file_manager, "out-link/secret.txt"), outside_refusal},
        {item(open_in_file_manager, "sub/.."), outside_refusal},
        {item(open_in_file_manager, "missing"), "Not found: missing"},
    };
    // Every case must come back as "error: " followed by its exact answer.
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(outcome(cases[i].operation()), "error: " + cases[i].answer) << i;
    // Were any of them started, its record would come before this one.
    ASSERT_EQ(outcome(open_url(services, "https://example.com/after")), "null");
    EXPECT_EQ(opener.next_argv(), std::vector<std::string>{"https://example.com/after"});
}

TEST_F(ShellOps, TheOpenerIsOnlyTakenFromAbsolutePathEntries) {
    const auto relative_bin = fs::relative(opener.bin(), fs::current_path()).string();
    ASSERT_FALSE(relative_bin.empty());
    ASSERT_NE(relative_bin.front(), '/');
    // Four PATH values: empty, the relative folder alone, the relative folder between empty
    // entries, and a missing absolute folder; in the usual PATH rules an empty entry stands for
    // the working directory, and the test expects none of them to be used.
    for (const std::string& path_variable : {std::string(), relative_bin, "::" + relative_bin + ":", std::string("/nonexistent")}) {
        const DesktopServices services{.path_variable = path_variable, .session_bus = std::nullopt};
        // Both kinds of start must fail with the same message, and nothing is read from the pipe.
        EXPECT_EQ(outcome(open_with_default_app(services, workfolder, "dir with blanks")), std::string("error: ") + no_opener) << path_variable;
        EXPECT_EQ(outcome(open_url(services, "https://example.com/")), std::string("error: ") + no_opener) << path_variable;
    }
}

// tool is set up four ways: not executable (plain), a folder (folder), and executable twice (first
// and second).
TEST(FindProgram, TheFirstExecutableFileOfTheAbsoluteEntries) {
    TempFolder temp;
    const auto base = fs::canonical(temp.path());
    write_text(base / "plain" / "tool", "#!/bin/sh\n");
    fs::permissions(base / "plain" / "tool", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(base / "folder" / "tool");
    for (const char* entry : {"first", "second"}) {
        write_text(base / entry / "tool", "#!/bin/sh\n");
        fs::permissions(base / entry / "tool", fs::perms::owner_all);
    }
    struct Case {
        std::string path_variable;
        std::optional<fs::path> found;
    };
    const auto entry = [&](const char* name) { return (base / name).string(); };
    const Case cases[] = {
        {entry("first") + ":" + entry("second"), base / "first" / "tool"},
        {entry("second") + ":" + entry("first"), base / "second" / "tool"},
        // Not executable, a folder of that name, a missing folder: passed over.
        {entry("plain") + ":" + entry("folder") + ":/nonexistent:" + entry("second"), base / "second" / "tool"},
        {":" + entry("first") + ":", base / "first" / "tool"},
        {entry("plain"), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_program("tool", c.path_variable), c.found) << c.path_variable;
    // A name with a folder in it is not a program name.
    EXPECT_EQ(find_program("first/tool", base.string()), std::nullopt);
}

// A message bus of the test's own, without service activation, so that a name nobody owns is
// answered at once.
class PrivateBus {
public:
    // The config listens on a Unix socket in the given folder, uses EXTERNAL authentication and
    // lets any connection own any name; it lists no service folders, which is why an unowned name
    // gets an answer at once.
    explicit PrivateBus(const fs::path& folder) {
        const auto config = folder / "bus.conf";
        write_text(config, fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)",
                                       (folder / "bus").string()));
        int fds[2];
        // O_CLOEXEC keeps both ends out of the daemon; the dup2 action below still gives it the
        // write end as its standard output.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        UniqueFd read_end(fds[0]), write_end(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
        const std::string config_argument = "--config-file=" + config.string();
        const char* argv[] = {"dbus-daemon", config_argument.c_str(), "--nofork", "--print-address", nullptr};
        // --nofork keeps the daemon as m_pid itself, so the destructor ends and reaps the daemon;
        // --print-address writes the address to the pipe.
        const int spawned = ::posix_spawn(&m_pid, "/usr/bin/dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn leaves m_pid at 0, so the destructor does nothing, and address() stays
        // empty, which the test asserts against.
        if (spawned != 0) {
            m_pid = 0;
            return;
        }
        // With the parent's write end closed, a daemon that exits before printing ends the wait
        // instead of leaving it hanging until the timeout.
        write_end.reset();
        // The daemon prints its address once it listens.
        pollfd wait{read_end.get(), POLLIN, 0};
        char buffer[512];
        // Waits up to record_timeout (20000 ms); on timeout the address stays empty.
        if (::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(record_timeout).count())) <= 0) return;
        // The address is taken from one read of at most 512 bytes.
        const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n > 0) m_address.assign(buffer, static_cast<std::size_t>(n));
        while (!m_address.empty() && m_address.back() == '\n') m_address.pop_back();
    }

    // SIGTERM ends the daemon and waitpid reaps it, so no zombie outlives the test.
    ~PrivateBus() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    const std::string& address() const { return m_address; }

private:
    pid_t m_pid = 0;
    std::string m_address;
};

// A file manager on the bus that only records what it is asked to show.
class RecordingFileManager {
public:
    explicit RecordingFileManager(const std::string& address) {
        // The object's calls are dispatched in this context, run by a thread of its own.
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        // The client authenticates and says Hello, so the connection has a name on the bus and can
        // request one.
        const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        m_bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
        if (m_bus) {
            // Introspection data for a single ShowItems method taking a string array and a startup
            // id.
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
                "</method></interface></node>",
                nullptr);
            // Only method calls are handled; static so it outlives the registration.
            static const GDBusInterfaceVTable vtable = {&RecordingFileManager::on_call, nullptr, nullptr, {}};
            m_registration = g_dbus_connection_register_object(m_bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            // The synchronous call returns once the bus has answered, so the name request is
            // settled before any operation is tried; the reply is only released.
            GVariant* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                                                          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                          nullptr, nullptr);
            if (owned) g_variant_unref(owned);
        } else {
            // On a failed connection m_bus stays null and connected() reports false.
            g_error_free(error);
        }
        // Popped before the thread starts; the thread pushes the same context and runs the loop
        // until the destructor quits it.
        g_main_context_pop_thread_default(m_context);
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
    }

    // The loop is stopped and its thread joined before the object is unregistered and the
    // connection closed, so no on_call runs while they are torn down.
    ~RecordingFileManager() {
        g_main_loop_quit(m_loop);
        m_thread.join();
        if (m_bus) {
            g_dbus_connection_unregister_object(m_bus, m_registration);
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    // True only if both the connection and the registration succeeded.
    bool connected() const { return m_bus != nullptr && m_registration != 0; }

    // A copy taken under the lock, because on_call appends from the loop thread.
    std::vector<std::vector<std::string>> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        const gchar** uris = nullptr;
        const gchar* startup_id = nullptr;
        // ^a&s and &s borrow strings owned by the variant, so only the array itself is freed after
        // the strings are copied.
        g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
        std::vector<std::string> request;
        for (auto uri = uris; uri && *uri; ++uri) request.emplace_back(*uri);
        g_free(uris);
        {
            auto* manager = static_cast<RecordingFileManager*>(self);
            std::lock_guard lock(manager->m_mutex);
            manager->m_requests.push_back(std::move(request));
        }
        // ShowItems returns nothing, so the reply carries no value.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Declared before m_loop, whose initialiser runs the loop on this context.
    GMainContext* m_context = g_main_context_new();
    GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
    GDBusConnection* m_bus = nullptr;
    guint m_registration = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_requests;
};

TEST_F(ShellOps, AFileIsShownSelectedByTheFileManagerOnTheBus) {
    // The test needs a real daemon to own and drop the FileManager1 name.
    if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon on this machine";
    PrivateBus bus(base);
    ASSERT_FALSE(bus.address().empty());
    auto services = opener.services();
    services.session_bus = bus.address();
    {
        RecordingFileManager file_manager(bus.address());
        ASSERT_TRUE(file_manager.connected());
        ASSERT_EQ(outcome(open_in_file_manager(services, workfolder, "a b\"c.txt")), "null");
        // The file URI of the Workfolder, built by GLib, to compare against; the file name's space
        // and quote show up as %20 and %22.
        std::unique_ptr<gchar, decltype(&g_free)> folder_uri(g_filename_to_uri(work.c_str(), nullptr, nullptr), &g_free);
        EXPECT_EQ(file_manager.requests(), std::vector<std::vector<std::string>>{{std::string(folder_uri.get()) + "/a%20b%22c.txt"}});
        // A folder is not for the file manager to select: it opens.
        ASSERT_EQ(outcome(open_in_file_manager(services, workfolder, "dir with blanks")), "null");
        EXPECT_EQ(opener.next_argv(), std::vector<std::string>{(work / "dir with blanks").string()});
        EXPECT_EQ(file_manager.requests().size(), 1u);
    }
    // With nobody on the bus to take the request, the file's folder opens instead.
    ASSERT_EQ(outcome(open_in_file_manager(services, workfolder, "a b\"c.txt")), "null");
    EXPECT_EQ(opener.next_argv(), std::vector<std::string>{work.string()});
}

TEST(LinkRules, TheSharedCases) {
    // Each case of the shared table gives a field, a link, an expected error (null when the link
    // is valid) and a name shown on failure.
    const auto table = json::parse(read_text(fs::path(QUORVANE_TEST_FIXTURES) / ".." / "files" / "link_cases.json"));
    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& c : table.at("cases")) {
        const auto result = validate_link(c.at("field").get<std::string>(), c.at("link").get<std::string>());
        const std::string expected = c.at("error").is_null() ? "null" : "error: " + c.at("error").get<std::string>();
        EXPECT_EQ(outcome(result), expected) << c.at("case").get<std::string>();
    }
}

// The commands, wired to the process environment: a data folder with one Workfolder and links.
void seed(const fs::path& data, const json& links) {
    // The tree goes next to the data folder, so the Workfolder record points at the parent's work
    // folder.
    make_tree(data.parent_path());
    seed_data_folder(data, {workfolder_record(workfolder_id, "Work", data.parent_path() / "work", {{"links", links}})});
}

TEST(ShellCommands, RefusalsThroughTheDispatcher) {
    // The three links are empty, contain a space, and lie outside the accepted prefix for that
    // field, one for each refusal below.
    const json links = {{"repo", ""}, {"project", "https://github.com/a b"}, {"drive", "https://example.com/hand-edited"}};
    // Harness seeds the data folder through this callback before the commands run.
    Harness h([&](const fs::path& data) { seed(data, links); });
    struct Case {
        const char* command;
        json args;
        std::string answer;
    };
    const Case cases[] = {
        {"shell_open_link", {{"workfolderId", "no-such-id"}, {"field", "repo"}}, "Workfolder not found."},
        {"shell_open_link", {{"workfolderId", workfolder_id}, {"field", "wiki"}}, "Unknown link."},
        {"shell_open_link", {{"workfolderId", workfolder_id}, {"field", "repo"}}, "The link is empty."},
        {"shell_open_link", {{"workfolderId", workfolder_id}, {"field", "project"}}, "The link contains spaces or invalid characters."},
        {"shell_open_link", {{"workfolderId", workfolder_id}, {"field", "drive"}},
         "The link must start with https://drive.google.com/ or https://docs.google.com/."},
        {"shell_open_link", {{"workfolderId", workfolder_id}}, "Argument \"field\" of command shell_open_link could not be read: the key is missing."},
        {"shell_explorer", {{"workfolderId", "no-such-id"}, {"path", ""}}, "Workfolder not found."},
        {"shell_explorer", {{"workfolderId", workfolder_id}, {"path", "out-link"}}, outside_refusal},
        {"shell_explorer", {{"workfolderId", workfolder_id}, {"path", "../outside"}}, outside_refusal},
        {"shell_open_default", {{"workfolderId", workfolder_id}, {"path", "secret-link.txt"}}, outside_refusal},
        {"shell_open_default", {{"workfolderId", workfolder_id}, {"path", "missing"}}, "Not found: missing"},
        {"shell_open_default", {{"workfolderId", workfolder_id}}, "Argument \"path\" of command shell_open_default could not be read: the key is missing."},
    };
    // Each command must fail through the dispatcher with its exact message; a missing argument is
    // reported by name before the operation runs.
    for (const auto& c : cases) EXPECT_EQ(outcome(h.call(c.command, c.args)), "error: " + c.answer) << c.command << " " << c.args.dump();
}

TEST(ShellCommands, EachCommandStartsTheOpenerFromThePath) {
    StandInOpener opener;
    // XDG_RUNTIME_DIR points at this empty folder and the bus address is empty, so no session bus
    // can be found and a file in the file manager opens its folder.
    TempFolder runtime;  // no session bus in it
    const json links = {{"repo", "https://github.com/owner/repo"}, {"project", ""}, {"drive", "https://docs.google.com/document/d/x"}};
    // The commands read PATH and the bus from the environment, which only a child may change.
    const auto results = runtime / "results.json";
    const int code = testing::run_in_child(
        {{"PATH", opener.bin().string()}, {"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtime.path().string()}}, [&] {
            json answers = json::array();
            {
                Harness h([&](const fs::path& data) { seed(data, links); });
                const std::pair<const char*, json> calls[] = {
                    {"shell_explorer", {{"workfolderId", workfolder_id}, {"path", "dir with blanks"}}},
                    {"shell_explorer", {{"workfolderId", workfolder_id}, {"path", odd_name}}},
                    {"shell_open_default", {{"workfolderId", workfolder_id}, {"path", odd_name}}},
                    {"shell_open_link", {{"workfolderId", workfolder_id}, {"field", "repo"}}},
                    {"shell_open_link", {{"workfolderId", workfolder_id}, {"field", "drive"}}},
                    {"open_website", json::object()},
                };
                const auto work = fs::canonical(h.temp().path()) / "work";
                for (const auto& [command, args] : calls) {
                    const auto answer = outcome(h.call(command, args));
                    // Only a successful command is expected to start the opener; a failure skips
                    // the 20-second wait for a record that will not come.
                    auto start = answer == "null" ? opener.next() : std::nullopt;
                    // Paths are given relative to the Workfolder, so that the parent can compare.
                    json argv = json::array();
                    for (const auto& arg : start ? start->argv : std::vector<std::string>{}) {
                        // The child's Harness has its own temp folder, so its path is replaced by
                        // <work> to give the parent fixed text to compare.
                        argv.push_back(arg.starts_with(work.string()) ? "<work>" + arg.substr(work.string().size()) : arg);
                    }
                    answers.push_back({{"command", command}, {"answer", answer}, {"argv", argv}});
                }
            }
            write_text(results, answers.dump(2));
            return 0;
        });
    ASSERT_EQ(code, 0);
    // The address the code under test opens for open_website.
    const auto website = std::string(website_address);
    const auto expected = json::array({
        {{"command", "shell_explorer"}, {"answer", "null"}, {"argv", {"<work>/dir with blanks"}}},
        {{"command", "shell_explorer"}, {"answer", "null"}, {"argv", {"<work>"}}},
        {{"command", "shell_open_default"}, {"answer", "null"}, {"argv", {std::string("<work>/") + odd_name}}},
        {{"command", "shell_open_link"}, {"answer", "null"}, {"argv", {"https://github.com/owner/repo"}}},
        {{"command", "shell_open_link"}, {"answer", "null"}, {"argv", {"https://docs.google.com/document/d/x"}}},
        {{"command", "open_website"}, {"answer", "null"}, {"argv", {website}}},
    });
    EXPECT_EQ(json::parse(read_text(results)), expected);
}

}  // namespace
}  // namespace quorvane
