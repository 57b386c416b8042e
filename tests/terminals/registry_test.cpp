#include "terminals/registry.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/json_strict.hpp"
#include "platform/process.hpp"
#include "support/process_session.hpp"
#include "support/sleeper.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::Sleeper;
using testing::TempFolder;
using testing::folder_names;
using testing::log_lines_containing;
using testing::read_text;
using testing::write_text;

void add_terminal(TerminalRegistry& registry, const std::string& id, TrackedProcess shell) {
    // A record without a console or threads: only its process identity matters here.
    auto pty = std::make_shared<PtyProcess>(shell.pid, shell.created, UniqueFd(), UniqueFd(), Wakeup::create().value());
    registry.add(id, std::make_shared<Terminal>("wf", pty, nullptr));
}

TEST(Registry, ProcessesFileFollowsTheMap) {
    TempFolder temp;
    TerminalRegistry registry(temp / "processes.json");
    save_processes(registry);
    EXPECT_EQ(read_text(temp / "processes.json"), "[]");

    add_terminal(registry, "t1", {4242, 133000000000000000ULL});
    save_processes(registry);
    EXPECT_EQ(read_text(temp / "processes.json"),
              "[\n  {\n    \"pid\": 4242,\n    \"created\": 133000000000000000,\n    \"terminal\": \"t1\"\n  }\n]");

    ASSERT_TRUE(find_terminal(registry, "t1"));
    EXPECT_EQ((*find_terminal(registry, "t1"))->pty->pid, 4242u);
    auto missing = find_terminal(registry, "T1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Terminal not found.");
}

TEST(Registry, FailedSaveIsLoggedOnly) {
    TempFolder temp;
    std::filesystem::create_directories(temp / "processes.json" / "in-the-way");
    TerminalRegistry registry(temp / "processes.json");
    auto before = log_lines_containing("saving processes.json failed: Is a directory").size();
    save_processes(registry);
    EXPECT_EQ(log_lines_containing("saving processes.json failed: Is a directory").size(), before + 1);
    EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{"processes.json"});
}

TEST(Registry, LastSaveHoldsEveryEarlierInsert) {
    TempFolder temp;
    TerminalRegistry registry(temp / "processes.json");
    constexpr int writers = 16;
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < writers; ++i) {
            threads.emplace_back([&registry, i] {
                add_terminal(registry, fmt::format("t{}", i), {static_cast<std::uint32_t>(1000 + i), 1});
                save_processes(registry);
            });
        }
    }
    auto saved = parse_json_strict(read_text(temp / "processes.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), static_cast<std::size_t>(writers));
}

TEST(Sweep, EndsOnlyTheVeryProcessesRecorded) {
    TempFolder temp;
    Sleeper orphan1, orphan2, reused, unknown_time;
    write_text(temp / "processes.json",
               fmt::format(R"([{{"pid": {}, "created": {}, "note": "x"}}, [{}, {}], {{"created": {}, "pid": {}}}, {{"pid": {}, "created": 0}}, {{"pid": 4194304, "created": 5}}])",
                           orphan1.pid(), orphan1.created(), orphan2.pid(), orphan2.created(), reused.created() + 1, reused.pid(),
                           unknown_time.pid()));
    auto registry = sweep_orphan_processes(temp.path());

    EXPECT_EQ(orphan1.reap(), SIGKILL);
    EXPECT_EQ(orphan2.reap(), SIGKILL);
    EXPECT_TRUE(reused.alive()) << "a process whose creation time differs is another program";
    EXPECT_TRUE(unknown_time.alive()) << "an entry without a creation time never ends anything";
    EXPECT_EQ(read_text(temp / "processes.json"), "[]");
    EXPECT_EQ(registry->path(), temp / "processes.json");
    EXPECT_TRUE(registry->all().empty());
    EXPECT_FALSE(log_lines_containing("ended 2 orphaned terminal process(es) from a previous run").empty());
}

// A recorded shell that still runs takes its whole session with it: the jobs it left in the
// background too. A session whose shell is gone (killed with the program and its watchdog) is
// ended when its processes carry the terminal's mark: only that tells it from a session that a
// later process given the same id started. A record of an earlier version has no mark to look
// for, and such a session is left alone.
TEST(Sweep, EndsTheWholeSessionOfARecordedShell) {
    TempFolder temp;
    const std::string id = "6f1c2a9e-0d4b-4c1e-9a53-2f7d8e6b1c40";
    const std::string mark = terminal_mark(id);
    testing::ProcessSession running, reused, headless(false, mark), unmarked(false, terminal_mark("another terminal")),
        unrecorded_mark(false, mark);
    struct Recorded {
        testing::ProcessSession& session;
        std::uint64_t created;
        std::string terminal;
    };
    const std::uint64_t reused_created = process_creation_time(reused.id()).value() + 1;
    std::vector<Recorded> records = {{running, process_creation_time(running.id()).value(), id},
                                     {reused, reused_created, id},
                                     {headless, process_creation_time(headless.id()).value(), id},
                                     {unmarked, process_creation_time(unmarked.id()).value(), id},
                                     {unrecorded_mark, process_creation_time(unrecorded_mark.id()).value(), ""}};
    for (auto* gone : {&headless, &unmarked, &unrecorded_mark}) ASSERT_EQ(gone->reap_leader(), 0);
    std::string list;
    for (const auto& r : records) {
        const std::string terminal = r.terminal.empty() ? "" : fmt::format(R"(, "terminal": "{}")", r.terminal);
        list += fmt::format(R"({}{{"pid": {}, "created": {}{}}})", list.empty() ? "" : ", ", r.session.id(), r.created, terminal);
    }
    write_text(temp / "processes.json", "[" + list + "]");
    sweep_orphan_processes(temp.path());

    EXPECT_EQ(running.reap_leader(), SIGKILL);
    EXPECT_TRUE(testing::wait_until_ended(running.member())) << "the shell's background job runs on";
    EXPECT_TRUE(testing::wait_until_ended(headless.member())) << "the marked job of a shell that is gone runs on";
    EXPECT_FALSE(testing::process_ended(reused.leader())) << "a shell whose creation time differs is another program";
    EXPECT_FALSE(testing::process_ended(reused.member()));
    EXPECT_FALSE(testing::process_ended(unmarked.member())) << "a session without the terminal's mark can't be vouched for";
    EXPECT_FALSE(testing::process_ended(unrecorded_mark.member())) << "a record without a mark vouches for no session";
}

// A process the sweep may not end (a program the user ran as root with sudo, say) is named in the
// log once, whichever way it was found, and the sweep goes on with the rest.
TEST(Sweep, AProcessThatRefusesToEndIsLogged) {
    TempFolder temp;
    const std::string id = "0b8e4f5a-7c2d-4e19-b3a6-5d9c1e2f8a70";
    testing::ProcessSession shell_with_job, headless(false, terminal_mark(id));
    // Three plain orphans beside the shell make the count one no other test of the shared log writes.
    Sleeper lone, endable1, endable2, endable3;
    const std::uint64_t headless_created = process_creation_time(headless.id()).value();
    ASSERT_EQ(headless.reap_leader(), 0);
    const std::vector<std::uint32_t> refusing = {static_cast<std::uint32_t>(shell_with_job.member()),
                                                 static_cast<std::uint32_t>(headless.member()), lone.pid()};
    // The shell's first kill has not landed by the sweep's next look, as on a busy machine.
    bool shell_asked = false;
    const ProcessKill kill = [&](const ProcessHandle& process) -> Result<> {
        if (std::ranges::find(refusing, process.pid()) != refusing.end()) return fail_errno(EPERM);
        if (process.pid() == static_cast<std::uint32_t>(shell_with_job.id()) && !shell_asked) {
            shell_asked = true;
            return {};
        }
        return process.kill();
    };
    const auto entry = [&](std::uint32_t pid, std::uint64_t created) {
        return fmt::format(R"({{"pid": {}, "created": {}, "terminal": "{}"}})", pid, created, id);
    };
    write_text(temp / "processes.json",
               fmt::format("[{}, {}, {}, {}, {}, {}]", entry(shell_with_job.id(), process_creation_time(shell_with_job.id()).value()),
                           entry(headless.id(), headless_created), entry(lone.pid(), lone.created()),
                           entry(endable1.pid(), endable1.created()), entry(endable2.pid(), endable2.created()),
                           entry(endable3.pid(), endable3.created())));
    const auto not_ended = [](std::uint32_t pid) {
        return log_lines_containing(fmt::format("orphan {} not ended: {}", pid, system_error_text(EPERM))).size();
    };
    std::vector<std::size_t> before;
    for (auto pid : refusing) before.push_back(not_ended(pid));
    // Each process is counted once, even one that had not ended yet when the sweep looked again.
    const auto ended_before = log_lines_containing("ended 4 orphaned terminal process(es) from a previous run").size();
    sweep_orphan_processes(temp.path(), kill);

    for (std::size_t i = 0; i < refusing.size(); ++i) EXPECT_EQ(not_ended(refusing[i]), before[i] + 1) << "pid " << refusing[i];
    EXPECT_EQ(shell_with_job.reap_leader(), SIGKILL);
    for (auto* endable : {&endable1, &endable2, &endable3}) EXPECT_EQ(endable->reap(), SIGKILL);
    EXPECT_FALSE(testing::process_ended(shell_with_job.member()));
    EXPECT_FALSE(testing::process_ended(headless.member()));
    EXPECT_TRUE(lone.alive());
    EXPECT_EQ(log_lines_containing("ended 4 orphaned terminal process(es) from a previous run").size(), ended_before + 1);
    EXPECT_EQ(read_text(temp / "processes.json"), "[]");
}

// Records of earlier versions name their shells without a terminal; an entry that holds one in
// another form still names its shell.
TEST(Sweep, ReadsRecordsWithAndWithoutTheTerminal) {
    const struct {
        const char* text;
        TrackedProcess expected;
    } cases[] = {
        {R"([{"pid": 7, "created": 9}])", {7, 9, ""}},
        {R"([[7, 9]])", {7, 9, ""}},
        {R"([{"pid": 7, "created": 9, "terminal": "t"}])", {7, 9, "t"}},
        {R"([{"terminal": 3, "pid": 7, "created": 9}])", {7, 9, ""}},
    };
    for (const auto& c : cases) {
        auto json = parse_json_strict(c.text);
        ASSERT_TRUE(json) << c.text;
        auto read = read_tracked_processes(*json);
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(*read, std::vector<TrackedProcess>{c.expected}) << c.text;
    }
}

TEST(Sweep, UnreadableRecordIsSetAsideAndRestarted) {
    TempFolder temp;
    Sleeper survivor;
    // An object instead of a list: nothing in it may be acted on.
    write_text(temp / "processes.json", fmt::format(R"({{"pid": {}, "created": {}}})", survivor.pid(), survivor.created()));
    sweep_orphan_processes(temp.path());
    EXPECT_TRUE(survivor.alive());
    EXPECT_EQ(read_text(temp / "processes.json"), "[]");
    auto names = folder_names(temp.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("processes.corrupt-")) << names[0];

    for (const char* damaged : {R"([{"pid": 1}])", R"([{"pid": 1, "created": 2, "pid": 3}])", R"([[1]])", R"([{"pid": -1, "created": 2}])",
                                R"([{"pid": 4294967296, "created": 2}])"}) {
        write_text(temp / "processes.json", damaged);
        sweep_orphan_processes(temp.path());
        EXPECT_EQ(read_text(temp / "processes.json"), "[]") << damaged;
    }
}

}  // namespace
}  // namespace quorvane
