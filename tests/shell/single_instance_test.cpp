// A second start of the program while one runs: it knocks on the first one's socket, touches
// no store file, and ends with 0.

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "shell/knock_listener.hpp"
#include "support/eventually.hpp"
#include "support/main_loop.hpp"
#include "support/process_session.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

TEST(SingleInstance, SecondStartKnocksAndEndsWithZero) {
    testing::TempFolder data;
    auto place = instance_place(data.path());
    ASSERT_TRUE(place) << place.error().message;
    auto lock = take_instance_lock(*place);
    ASSERT_TRUE(lock) << lock.error().message;
    auto again = take_instance_lock(*place);
    ASSERT_FALSE(again) << "the lock is held";
    EXPECT_EQ(again.error().code, EWOULDBLOCK);

    pid_t second = ::fork();
    if (second == 0) {
        ::setenv("QUORVANE_DATA_DIR", data.path().c_str(), 1);
        ::execl(QUORVANE_EXECUTABLE, QUORVANE_EXECUTABLE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pollfd knocked = {lock->listener(), POLLIN, 0};
    ASSERT_EQ(::poll(&knocked, 1, 20'000), 1) << "the second start never knocked";
    auto knock = lock->accept_knock();
    ASSERT_TRUE(knock);
    pollfd said = {knock->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&said, 1, 20'000), 1);
    EXPECT_EQ(knock->read(), KnockRequest::focus);
    knock->acknowledge();
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Only the log and the lock's folder: no store file was read or written by the second start.
    EXPECT_EQ(testing::folder_names(data.path()), (std::vector<std::string>{"logs", "run"}));
}

// A local socket connected to the lock's, for knocks written by hand.
sockaddr_un address_of(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    return address;
}

UniqueFd connect_to(const std::filesystem::path& socket, int flags = 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    const sockaddr_un address = address_of(socket);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return UniqueFd();
    }
    return UniqueFd(fd);
}

// Callers that connect and say nothing, or say it slowly, never hold the window's loop: their
// knocks wait beside it, and a knock that asks for the window meanwhile is answered at once.
TEST(SingleInstance, SilentKnocksNeverHoldTheWindow) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the shell tests need a display (run under xvfb-run)";
    testing::TempFolder data;
    auto place = instance_place(data.path());
    ASSERT_TRUE(place) << place.error().message;
    auto lock = take_instance_lock(*place);
    ASSERT_TRUE(lock) << lock.error().message;
    int focused = 0;
    KnockListener listener(*lock, [&focused] { ++focused; });

    std::vector<UniqueFd> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(connect_to(place->socket));
    UniqueFd slow = connect_to(place->socket);
    ASSERT_TRUE(slow.valid());
    ASSERT_TRUE(write_all(slow.get(), "fo"));
    ASSERT_TRUE(testing::run_main_loop_until([&] { return listener.pending() == 4; }, 20)) << "the knocks were not all taken";

    UniqueFd knocking = connect_to(place->socket);
    ASSERT_TRUE(write_all(knocking.get(), "focus\n"));
    ASSERT_TRUE(testing::run_main_loop_until([&] { return focused == 1; }, 20)) << "a knock waited behind silent ones";
    char ack[4] = {};
    EXPECT_EQ(::read(knocking.get(), ack, sizeof ack), 3);
    EXPECT_EQ(std::string(ack, 3), "ok\n");
    EXPECT_EQ(listener.pending(), 4u);

    // The slow one finishes its request: it is heard as well.
    ASSERT_TRUE(write_all(slow.get(), "cus\n"));
    ASSERT_TRUE(testing::run_main_loop_until([&] { return focused == 2; }, 20));
    // One that says something else, or goes away, is let go without a focus.
    ASSERT_TRUE(write_all(silent[0].get(), "quit\n"));
    silent[1].reset();
    ASSERT_TRUE(testing::run_main_loop_until([&] { return listener.pending() == 1; }, 20));
    EXPECT_EQ(focused, 2);
}

// The program started with a few variables changed; its standard error goes to a pipe, whose
// reading end is answered.
pid_t start_program(const std::vector<std::pair<const char*, const char*>>& set, const std::vector<const char*>& unset, int* error_output) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        for (const auto& [name, value] : set) ::setenv(name, value, 1);
        for (const char* name : unset) ::unsetenv(name);
        ::dup2(pipe_fds[1], 2);
        ::execl(QUORVANE_EXECUTABLE, QUORVANE_EXECUTABLE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    *error_output = pipe_fds[0];
    return child;
}

std::string read_all(int fd) {
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return said;
}

int exit_code_of(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A data folder whose path is too long for a socket's address: every start meets at the socket
// beside the lock all the same, whatever runtime folder it has or lacks, and a second start
// hands over to the first and ends with 0, touching no store; the first one runs on.
TEST(SingleInstance, ASecondStartOnADataFolderWithALongPathHandsOver) {
    testing::TempFolder temp;
    const auto other_runtime = temp / "other-run";
    std::filesystem::create_directories(other_runtime);
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> first_runtime;
        std::optional<std::filesystem::path> second_runtime;
    };
    const auto own_runtime = get_env("XDG_RUNTIME_DIR");
    ASSERT_TRUE(own_runtime) << "the tests run with a runtime folder of their own";
    const Case cases[] = {
        {"no runtime folder", std::nullopt, std::nullopt},
        {"the same runtime folder", *own_runtime, *own_runtime},
        {"another runtime folder", *own_runtime, other_runtime},
    };
    for (const auto& [what, first_runtime, second_runtime] : cases) {
        SCOPED_TRACE(what);
        const auto data = temp / what / std::string(120, 'd');
        std::filesystem::create_directories(data);
        ASSERT_GT(data.string().size(), sizeof(sockaddr_un{}.sun_path));
        const auto start_with = [&](const std::optional<std::filesystem::path>& runtime, int* output) {
            std::vector<std::pair<const char*, const char*>> set = {{"QUORVANE_DATA_DIR", data.c_str()}};
            if (runtime) set.emplace_back("XDG_RUNTIME_DIR", runtime->c_str());
            return start_program(set, runtime ? std::vector<const char*>{} : std::vector<const char*>{"XDG_RUNTIME_DIR"}, output);
        };
        int first_output = -1;
        pid_t first = start_with(first_runtime, &first_output);
        ASSERT_GT(first, 0);
        // The sweep rewrites processes.json once the lock is taken.
        ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(data / "processes.json"); }, std::chrono::seconds(20)))
            << "the first start never took the lock";
        const std::string processes = testing::read_text(data / "processes.json");

        int second_output = -1;
        pid_t second = start_with(second_runtime, &second_output);
        ASSERT_GT(second, 0);
        const std::string said = read_all(second_output);
        EXPECT_EQ(exit_code_of(second), 0) << said;
        EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first start runs on";
        EXPECT_EQ(testing::read_text(data / "processes.json"), processes);

        ::kill(first, SIGKILL);
        exit_code_of(first);
        ::close(first_output);
    }
}

// A holder of the lock that takes no knock (hung, or started several times over) leaves every
// knock waiting in its socket's queue until the queue is full: a start then still ends when its
// patience does, with 1 and why, rather than wait for ever to be let into the queue.
TEST(SingleInstance, AStartWhoseKnocksNobodyTakesEndsWithOneAndSaysWhy) {
    testing::TempFolder data;
    auto place = instance_place(data.path());
    ASSERT_TRUE(place) << place.error().message;
    auto lock = take_instance_lock(*place);
    ASSERT_TRUE(lock) << lock.error().message;
    // Other starts' knocks, left in the queue until it takes no more.
    std::vector<UniqueFd> queued;
    for (int i = 0; i < 64; ++i) {
        UniqueFd knock = connect_to(place->socket, SOCK_NONBLOCK);
        if (!knock.valid()) break;
        queued.push_back(std::move(knock));
    }
    ASSERT_LT(queued.size(), 64u) << "the queue never filled";

    int output = -1;
    pid_t start = start_program({{"QUORVANE_DATA_DIR", data.path().c_str()}}, {"DISPLAY", "WAYLAND_DISPLAY"}, &output);
    ASSERT_GT(start, 0);
    int status = 0;
    const bool finished = testing::eventually([&] { return ::waitpid(start, &status, WNOHANG) == start; }, std::chrono::seconds(40));
    if (!finished) {
        ::kill(start, SIGKILL);
        ::waitpid(start, &status, 0);
    }
    const std::string said = read_all(output);
    ASSERT_TRUE(finished) << "the start still waited after 40 s: " << said;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_NE(said.find("Quorvane is already running for the data folder"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(data / "processes.json")) << "the start went on as a second copy";
}

// An instance that is ending holds the lock a moment longer than it answers knocks: a killed
// program's last threads still hold its files. A start then is no second start: once the lock is
// free it goes on as the instance (here up to the display it does not have), whether its knock
// was taken and never answered, left waiting in the queue, or refused by a socket nobody listens on.
TEST(SingleInstance, AStartWhileAnInstanceEndsWaitsForItsLockAndStartsItself) {
    enum class Dying { takes_the_knock, leaves_it_queued, listens_no_more };
    const std::pair<const char*, Dying> cases[] = {
        {"the knock is taken and never answered", Dying::takes_the_knock},
        {"the knock waits in the queue", Dying::leaves_it_queued},
        {"nobody listens on the socket any more", Dying::listens_no_more},
    };
    for (const auto& [what, dying] : cases) {
        SCOPED_TRACE(what);
        testing::TempFolder data;
        auto place = instance_place(data.path());
        ASSERT_TRUE(place) << place.error().message;
        // The ending instance: its lock and either its socket or only the socket's file.
        std::optional<InstanceLock> lock;
        UniqueFd bare_lock;
        if (dying == Dying::listens_no_more) {
            bare_lock = UniqueFd(::open(place->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_EQ(::flock(bare_lock.get(), LOCK_EX | LOCK_NB), 0);
            UniqueFd closed(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_un address = address_of(place->socket);
            ASSERT_EQ(::bind(closed.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        } else {
            auto taken = take_instance_lock(*place);
            ASSERT_TRUE(taken) << taken.error().message;
            lock.emplace(std::move(*taken));
        }

        int output = -1;
        pid_t start = start_program({{"QUORVANE_DATA_DIR", data.path().c_str()}}, {"DISPLAY", "WAYLAND_DISPLAY"}, &output);
        ASSERT_GT(start, 0);
        std::optional<Knock> unanswered;
        if (lock) {
            pollfd knocked = {lock->listener(), POLLIN, 0};
            ASSERT_EQ(::poll(&knocked, 1, 20'000), 1) << "the start never knocked";
            if (dying == Dying::takes_the_knock) {
                unanswered = lock->accept_knock();
                ASSERT_TRUE(unanswered);
            }
        } else {
            // Its knock is refused without a trace; its first log line comes just before it.
            ASSERT_TRUE(testing::eventually(
                [&] { return std::filesystem::exists(data / "logs/quorvane.log") && testing::read_text(data / "logs/quorvane.log").find("starting") != std::string::npos; },
                std::chrono::seconds(20)))
                << "the start never began";
        }
        // The instance's last thread ends a little later (longer than one knock waits for its
        // answer), and every file of it closes at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        unanswered.reset();
        lock.reset();
        bare_lock.reset();

        const std::string said = read_all(output);
        EXPECT_EQ(exit_code_of(start), 1) << said;
        EXPECT_NE(said.find("Quorvane cannot open a display."), std::string::npos) << said;
        const auto processes = data / "processes.json";
        EXPECT_TRUE(std::filesystem::exists(processes) && testing::read_text(processes) == "[]") << "the start did not go on as the instance";
    }
}

// A start that can't open a window still ends what an earlier run left running: the terminal
// session its record names, background job and all.
TEST(Start, WithoutADisplayEndsWithOneAndSaysWhyAfterEndingWhatAnEarlierRunLeft) {
    testing::TempFolder data;
    testing::ProcessSession left;
    testing::write_text(data / "processes.json",
                        fmt::format(R"([{{"pid": {}, "created": {}}}])", left.id(), process_creation_time(left.id()).value()));
    int output = -1;
    pid_t start = start_program({{"QUORVANE_DATA_DIR", data.path().c_str()}}, {"DISPLAY", "WAYLAND_DISPLAY"}, &output);
    ASSERT_GT(start, 0);
    const std::string said = read_all(output);
    EXPECT_EQ(exit_code_of(start), 1);
    EXPECT_NE(said.find("Quorvane cannot open a display."), std::string::npos) << said;
    EXPECT_TRUE(testing::wait_until_ended(left.leader())) << "the recorded shell runs on";
    EXPECT_TRUE(testing::wait_until_ended(left.member())) << "the recorded shell's background job runs on";
    EXPECT_EQ(testing::read_text(data / "processes.json"), "[]");
}

}  // namespace
}  // namespace quorvane
