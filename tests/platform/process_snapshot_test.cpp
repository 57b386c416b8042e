#include "platform/process_snapshot.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;

// A child running a program until it is killed. The constructor returns only once the exec has
// happened (or failed), so that a snapshot taken next sees the program and not a copy of the test.
class RunningProgram {
public:
    explicit RunningProgram(const std::filesystem::path& program) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl(program.c_str(), program.c_str(), "300", static_cast<char*>(nullptr));
            int error = errno;
            (void)!::write(pipe[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(pipe[1]);
        // The write end closes on a successful exec; a failed one sends its errno first.
        int error = 0;
        ssize_t n = 0;
        do n = ::read(pipe[0], &error, sizeof error);
        while (n < 0 && errno == EINTR);
        ::close(pipe[0]);
        m_started = m_pid > 0 && n == 0;
    }
    ~RunningProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return m_started; }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }

private:
    pid_t m_pid = -1;
    bool m_started = false;
};

const ProcessEntry* find_pid(const std::vector<ProcessEntry>& snapshot, std::uint32_t pid) {
    auto found = std::find_if(snapshot.begin(), snapshot.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
    return found == snapshot.end() ? nullptr : &*found;
}

// "self" and "thread-self" in /proc also lead to this process; it must still be listed once.
TEST(ProcessSnapshot, HoldsThisProcessOnce) {
    auto snapshot = snapshot_processes();
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    auto own = static_cast<std::uint32_t>(::getpid());
    ASSERT_EQ(std::count_if(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& e) { return e.pid == own; }), 1);
    EXPECT_EQ(find_pid(*snapshot, own)->parent, static_cast<std::uint32_t>(::getppid()));
}

TEST(ProcessSnapshot, NamesAChildByItsWholeExecutableName) {
    TempFolder folder;
    // Longer than the 15 bytes the kernel keeps of a process name, so that only the executable's
    // own file name can give it whole.
    auto renamed = folder / "Slow-Sleeper-Ünïcode-Program";
    std::filesystem::copy_file("/usr/bin/sleep", renamed);

    // Only a program named dotnet has its first argument read.
    auto dotnet = folder / "dotnet";
    std::filesystem::copy_file("/usr/bin/sleep", dotnet);

    struct Case {
        std::filesystem::path program;
        std::string name;
        std::string first_argument;
    };
    const Case cases[] = {
        {"/usr/bin/sleep", "sleep", ""},
        {renamed, "Slow-Sleeper-Ünïcode-Program", ""},
        {dotnet, "dotnet", "300"},
    };
    for (const auto& c : cases) {
        RunningProgram child(c.program);
        ASSERT_TRUE(child.started()) << c.program;
        auto snapshot = snapshot_processes();
        ASSERT_TRUE(snapshot) << snapshot.error().message;
        const ProcessEntry* entry = find_pid(*snapshot, child.pid());
        ASSERT_NE(entry, nullptr) << c.program;
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->first_argument, c.first_argument);
        EXPECT_EQ(entry->parent, static_cast<std::uint32_t>(::getpid()));
    }
}

TEST(ProcessSnapshot, ReadsAChildsCommandLine) {
    RunningProgram child("/usr/bin/sleep");
    ASSERT_TRUE(child.started());
    auto arguments = process_command_line(child.pid());
    ASSERT_TRUE(arguments) << arguments.error().message;
    EXPECT_EQ(*arguments, (std::vector<std::string>{"/usr/bin/sleep", "300"}));
}

}  // namespace
}  // namespace quorvane
