#include <csignal>
#include <future>
#include <thread>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "terminals/spawn.hpp"
#include "terminal_fixture.hpp"

namespace quorvane {
namespace {

using namespace terminal_tests;

TEST_F(TerminalTest, TypedInputRunsAndItsOutputArrivesInOrder) {
    auto id = spawn();
    auto first = attach(id);
    EXPECT_FALSE(first["reset"]);
    type(id, "echo hello-$((6*7))\n");
    // Up to the next prompt, after which the shell prints nothing until it is typed to: the
    // events and the replay below then see the same output.
    ASSERT_TRUE(output_shows(id, "hello-42\r\nPS> "));

    // Every data event starts where the one before ended.
    std::uint64_t end = first["end"];
    std::string replay_from_start;
    for (const auto& e : h.shell().events.events()) {
        if (e.name != "terminal://data" || e.payload["id"] != id) continue;
        EXPECT_GT(e.payload["end"].get<std::uint64_t>(), end);
        end = e.payload["end"];
    }
    // A replay from the start gives the same text the events did.
    auto replay = attach(id, 0);
    EXPECT_EQ(replay["end"], end);
    EXPECT_EQ(replay["data"].get<std::string>(), first["data"].get<std::string>() + data_of(h.shell().events.events(), id));
}

// A program that takes the terminal raw and reads nothing: input waits in the back end up to
// its bound, and beyond it a write is refused with the reason, not queued for ever.
TEST_F(TerminalTest, InputForAProgramThatDoesNotReadIsBounded) {
    auto id = spawn();
    attach(id);
    type(id, "stty raw -echo; echo not-reading; sleep 60\n");
    ASSERT_TRUE(output_shows(id, "not-reading"));
    const std::string piece(1024 * 1024, 'x');
    std::string refused;
    for (int sent = 0; sent < 12 && refused.empty(); ++sent) {
        if (auto answer = h.call("terminal_write", {{"id", id}, {"data", piece}}); !answer) refused = answer.error().message;
    }
    EXPECT_EQ(refused, "Terminal input failed: the input is too large: more than 8 MiB would wait for the program in the terminal to read it");
    EXPECT_TRUE(h.call("terminal_close", {{"id", id}}));
}

TEST_F(TerminalTest, DetachedOutputIsReportedOnceAndReplayed) {
    auto id = spawn();
    auto seen = attach(id);
    ASSERT_TRUE(h.call("terminal_detach", {{"id", id}}));
    // The shell's start-up may already have been reported as activity before the first attach.
    const auto events_before = h.shell().events.events().size();
    // The quotes keep the terminal's echo of the typed line from looking like the output.
    type(id, "echo one; echo two; echo \"thr\"\"ee\"\n");
    ASSERT_TRUE(h.shell().events.wait_for_all(
        [&](const auto& events) { return events.size() > events_before && events.back().name == "terminal://activity"; }, event_timeout));
    EXPECT_EQ(h.shell().events.events().back().payload.dump(), fmt::format(R"({{"id":"{}"}})", id));

    // Wait, without attaching, until the whole output is kept: every chunk of it arrived while
    // detached, so there must still be exactly one activity event.
    EXPECT_TRUE(kept_output_shows(id, "three\r\n"));
    auto events = h.shell().events.events();
    auto activities = std::count_if(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end(),
                                    [](const RecordedEvent& e) { return e.name == "terminal://activity"; });
    EXPECT_EQ(activities, 1) << "one activity event per detached stretch";

    // The replay from what the view had shown holds what it missed.
    auto replay = attach(id, seen["end"]);
    EXPECT_NE(replay["data"].get<std::string>().find("one\r\ntwo\r\nthree"), std::string::npos) << replay.dump();
    EXPECT_FALSE(replay["reset"]);
}

// A program that asks where the cursor is and waits for the answer, then prints it (its escape
// shown as "E"). The quotes keep the terminal's echo of the typed line from matching.
constexpr std::string_view ask_cursor_position =
    "stty raw -echo; printf '\\033[2J\\033[5;7Hxy\\033[6n'; a=$(head -c 6 | tr '\\033' E); stty sane; echo \"ans\"\"wer=$a=\"\n";

TEST_F(TerminalTest, WithoutAViewTheTerminalAnswersWhereTheCursorIs) {
    auto id = spawn();
    type(id, std::string(ask_cursor_position));
    EXPECT_TRUE(kept_output_shows(id, "answer=E[5;9R=")) << attach(id).dump();

    // The replay to a view that attaches now carries the query, but nothing answers it again.
    auto replay = attach(id);
    EXPECT_NE(replay["data"].get<std::string>().find("xy\x1b[6n"), std::string::npos);
    type(id, "echo \"do\"\"ne\"\n");
    ASSERT_TRUE(output_shows(id, "done"));
    EXPECT_EQ(data_of(h.shell().events.events(), id).find("R"), std::string::npos) << "no stray answer was typed";
}

TEST_F(TerminalTest, WithAViewAttachedTheViewAnswers) {
    auto id = spawn();
    attach(id);
    type(id, std::string(ask_cursor_position));
    ASSERT_TRUE(output_shows(id, "xy\x1b[6n"));
    // Had the terminal answered as well, the program would have read that answer first.
    type(id, "\x1b[7;7R");
    EXPECT_TRUE(output_shows(id, "answer=E[7;7R="));
}

// While a view is attached the terminal leaves following the screen to it; once the view has gone,
// the answer still counts the output the view had, laid out at the size it came at.
TEST_F(TerminalTest, AfterTheViewLeftTheTerminalAnswersFromTheOutputTheViewHad) {
    struct Case {
        const char* name;
        bool resized_while_attached;
        std::string answer;
    };
    const std::vector<Case> cases = {
        // Moved to row 1, column 115 of 120: eight letters wrap to row 2, column 3.
        {"output while attached", false, "answer=E[2;3R="},
        // At 100 columns the move would stop at column 100 and the letters end at row 2, column 8.
        {"then narrowed", true, "answer=E[2;3R="},
    };
    for (const auto& c : cases) {
        auto id = spawn();
        attach(id);
        // Prints while the view is there, waits for a key, then asks with the view gone. The quotes
        // keep the terminal's echo of the typed line from matching.
        type(id,
             "stty raw -echo; printf '\\033[2J\\033[1;115Habcd''efgh'; head -c 1 >/dev/null; printf '\\033[6n'; "
             "a=$(head -c 6 | tr '\\033' E); stty sane; echo \"ans\"\"wer=$a=\"\n");
        ASSERT_TRUE(output_shows(id, "abcdefgh")) << c.name;
        if (c.resized_while_attached) {
            ASSERT_TRUE(h.call("terminal_resize", {{"id", id}, {"cols", 100}, {"rows", 40}}));
        }
        ASSERT_TRUE(h.call("terminal_detach", {{"id", id}}));
        type(id, "g");
        EXPECT_TRUE(kept_output_shows(id, c.answer)) << c.name << ": " << attach(id).dump();
        EXPECT_TRUE(h.call("terminal_close", {{"id", id}}));
    }
}

TEST_F(TerminalTest, ResizeReachesTheShell) {
    auto id = spawn();
    attach(id);
    type(id, "stty size\n");
    ASSERT_TRUE(output_shows(id, "40 120"));
    ASSERT_TRUE(h.call("terminal_resize", {{"id", id}, {"cols", 100}, {"rows", 30}}));
    type(id, "stty size\n");
    ASSERT_TRUE(output_shows(id, "30 100"));
    // Sizes beyond what a console takes are clamped.
    ASSERT_TRUE(h.call("terminal_resize", {{"id", id}, {"cols", 0}, {"rows", 9000}}));
    type(id, "stty size\n");
    ASSERT_TRUE(output_shows(id, "500 2"));
}

TEST_F(TerminalTest, ExitCodeIsReportedAndTheTerminalRemoved) {
    auto id = spawn();
    EXPECT_NE(read_text(h.data_folder() / "processes.json"), "[]");
    type(id, "exit 3\n");
    auto exit = exit_of(id);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->payload.dump(), fmt::format(R"({{"id":"{}","code":3}})", id));
    EXPECT_EQ(error_of(h.call("terminal_attach", {{"id", id}, {"since", 0}})), "Terminal not found.");
    EXPECT_EQ(read_text(h.data_folder() / "processes.json"), "[]");
}

TEST_F(TerminalTest, CloseEndsTheShellAndWhatItStarted) {
    auto id = spawn();
    auto spawned_pid = find_terminal(*h.state().registry, id).value()->pty->pid;
    attach(id);
    // The quotes keep the terminal's echo of the typed line from matching the marker.
    type(id, "sleep 300 & echo \"chi\"\"ld=$!\"\n");
    // The whole number has arrived once the line after the marker has ended.
    ASSERT_TRUE(h.shell().events.wait_for_all(
        [&](const auto& events) {
            auto text = data_of(events, id);
            auto at = text.find("child=");
            return at != std::string::npos && text.find('\n', at) != std::string::npos;
        },
        event_timeout));
    auto text = data_of(h.shell().events.events(), id);
    auto child = static_cast<std::uint32_t>(std::stoul(text.substr(text.find("child=") + 6)));
    // The shell reports the child as soon as it has forked it; it runs sleep once it has
    // started it.
    auto runs_sleep = [child] {
        auto line = read_file(fmt::format("/proc/{}/stat", child));
        return line && line->find("(sleep)") != std::string::npos;
    };
    ASSERT_TRUE(eventually(runs_sleep, std::chrono::seconds(2))) << "the child never started sleep";

    auto busy = h.call("terminals_busy", {{"ids", {id, "no-such-terminal"}}});
    ASSERT_TRUE(busy) << error_of(busy);
    EXPECT_EQ(busy->dump(), fmt::format(R"({{"{}":["sleep"]}})", id));

    EXPECT_TRUE(h.call("terminal_close", {{"id", id}})->is_null());
    auto exit = exit_of(id);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->payload["code"], 128 + SIGKILL);
    EXPECT_FALSE(ProcessHandle::open(spawned_pid) && process_creation_time(spawned_pid)) << "the shell is gone";
    // The child may linger a moment as a zombie of whoever adopted it; it must not be running.
    auto still_running = [child] {
        auto line = read_file(fmt::format("/proc/{}/stat", child));
        return line && line->find(") Z ") == std::string::npos && line->find(") X ") == std::string::npos;
    };
    EXPECT_TRUE(eventually([&] { return !still_running(); }, std::chrono::seconds(2))) << "the shell's child died with it";
    EXPECT_EQ(error_of(h.call("terminal_write", {{"id", id}, {"data", "x"}})), "Terminal not found.");
}

TEST_F(TerminalTest, IdleShellIsNotBusy) {
    auto id = spawn();
    attach(id);
    // The shell has answered once it prints this (its echo of the typed line shows the quotes).
    type(id, "echo \"rea\"\"dy\"\n");
    ASSERT_TRUE(output_shows(id, "ready"));
    EXPECT_EQ(h.call("terminals_busy", {{"ids", {id}}})->dump(), "{}");
    EXPECT_EQ(h.call("terminals_busy", {{"ids", json::array()}})->dump(), "{}");
}

TEST_F(TerminalTest, ClosingAWorkfolderLeavesOtherTerminalsRunning) {
    auto first = spawn();
    auto second = spawn();
    ASSERT_TRUE(h.call("terminals_close_workfolder", {{"workfolderId", "another"}}));
    ASSERT_TRUE(h.call("terminals_close_workfolder", {{"workfolderId", workfolder_id}}));
    EXPECT_TRUE(exit_of(first));
    EXPECT_TRUE(exit_of(second));
}

// A page that lost its views learns from the list which terminals still run, where each belongs
// and what it was started as, in the order they started; an ended one is no longer listed.
TEST_F(TerminalTest, ListShowsTheRunningTerminalsInTheOrderTheyStarted) {
    EXPECT_EQ(h.call("terminals_list", json::object())->dump(), "[]");
    const json starts[] = {
        {{"kind", "pwsh"}},
        {{"kind", "claude"}, {"subdir", "sub"}},
        {{"kind", "pwsh"}, {"subdir", "sub/deeper"}},
        {{"kind", "claude-continue"}},
        {{"kind", "pwsh"}},
    };
    ordered_json expected = ordered_json::array();
    for (const auto& start : starts) {
        const auto id = spawn(start);
        ordered_json entry;
        entry["id"] = id;
        entry["workfolderId"] = workfolder_id;
        entry["kind"] = start["kind"];
        entry["subdir"] = start.contains("subdir") ? ordered_json(start["subdir"]) : ordered_json(nullptr);
        expected.push_back(entry);
    }
    EXPECT_EQ(*h.call("terminals_list", json::object()), expected);

    const std::string first = expected[0]["id"];
    type(first, "exit 0\n");
    ASSERT_TRUE(exit_of(first));
    expected.erase(expected.begin());
    EXPECT_EQ(*h.call("terminals_list", json::object()), expected);
}

TEST_F(TerminalTest, StartsInTheRequestedFolder) {
    const auto work = fs::canonical(h.data_folder().parent_path() / "work");
    const std::pair<json, fs::path> cases[] = {
        {nullptr, work},
        {"  ", work},
        {"sub/deeper", work / "sub" / "deeper"},
        {(work / "sub").string(), work / "sub"},
    };
    for (const auto& [subdir, folder] : cases) {
        auto id = spawn({{"subdir", subdir}});
        attach(id);
        type(id, "echo \"cwd=$(pwd -P)=\"\n");
        EXPECT_TRUE(output_shows(id, "cwd=" + folder.string() + "=")) << subdir.dump();
    }
}

TEST_F(TerminalTest, RefusalsComeInTheirOrder) {
    struct Case {
        json args;
        std::string answer;
    };
    const std::string outside = "The folder is outside the Workfolder.";
    const Case cases[] = {
        {{{"workfolderId", "missing"}}, "Workfolder not found."},
        {{{"subdir", ".."}}, outside},
        {{{"subdir", "out-link"}}, outside},
        {{{"subdir", "file.txt"}}, outside},
        {{{"subdir", "/"}}, outside},
        {{{"subdir", "nowhere"}}, "Folder not found."},
        {{{"kind", "bash"}}, "Argument \"kind\" of command terminal_spawn could not be read: expected one of \"pwsh\", \"claude\", \"claude-continue\"."},
        {{{"cols", 70000}}, "Argument \"cols\" of command terminal_spawn could not be read: found integer 70000, expected an integer from 0 to 65535."},
        {{{"rows", -1}}, "Argument \"rows\" of command terminal_spawn could not be read: found integer -1, expected an integer from 0 to 65535."},
    };
    for (const auto& c : cases) {
        json args = {{"workfolderId", workfolder_id}, {"kind", "pwsh"}, {"subdir", nullptr}, {"cols", 80}, {"rows", 24}};
        args.update(c.args);
        EXPECT_EQ(error_of(h.call("terminal_spawn", args)), c.answer) << c.args.dump();
    }
    EXPECT_EQ(read_text(h.data_folder() / "processes.json"), "[]");
    for (const char* command : {"terminal_write", "terminal_resize", "terminal_attach", "terminal_detach", "terminal_close"}) {
        json args = {{"id", "nope"}, {"data", ""}, {"cols", 1}, {"rows", 1}, {"since", 0}};
        EXPECT_EQ(error_of(h.call(command, args)), "Terminal not found.") << command;
    }
    // The arguments are read before the terminal is looked for.
    EXPECT_EQ(error_of(h.call("terminal_write", {{"id", "nope"}})), "Argument \"data\" of command terminal_write could not be read: the key is missing.");
}

TEST(TerminalStart, WithoutAUsablePowerShell) {
    const struct {
        const char* what;
        std::optional<fs::perms> file;  // the configured file's mode; none: no file there
        std::string expected;
    } cases[] = {
        {"no file", std::nullopt, "PowerShell 7 (pwsh) was not found. Install it or set its path in Settings."},
        // 0644 may not be run by root either, who needs one execute bit.
        {"a file without the execute permission", fs::perms(0644), "PowerShell 7 (pwsh) was not found. Install it or set its path in Settings."},
        {"a file that is no program", fs::perms(0755), "Could not start the terminal: Exec format error (os error 8)"},
    };
    for (const auto& [what, file, expected] : cases) {
        SCOPED_TRACE(what);
        Harness h([&](const fs::path& data) {
            const fs::path configured = data.parent_path() / "bin" / "pwsh";
            if (file) {
                write_text(configured, "not a program");
                fs::permissions(configured, *file);
            }
            seed(data, configured.string());
        });
        int fds_before = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
        auto answer = h.call("terminal_spawn", {{"workfolderId", workfolder_id}, {"kind", "pwsh"}, {"cols", 80}, {"rows", 24}});
        EXPECT_EQ(error_of(answer), expected);
        EXPECT_EQ(read_text(h.data_folder() / "processes.json"), "[]");
        EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()), fds_before) << "no descriptor leaks";
    }
}

// A start forks, execs and writes processes.json to disk: on the pool, not on the calling thread
// (the window's, whose other calls queued behind it), and still answered only once its record is
// on disk, so that a crash after the answer leaves a terminal the next start's sweep finds.
TEST_F(TerminalTest, StartIsAnsweredFromThePoolOnceItsRecordIsOnDisk) {
    struct Answer {
        std::thread::id thread;
        std::string record;
        CommandResult result;
    };
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    const fs::path record = h.data_folder() / "processes.json";
    Reply reply([answered, record](CommandResult result) { answered->set_value({std::this_thread::get_id(), read_text(record), std::move(result)}); });
    ASSERT_TRUE(h.dispatcher().invoke("terminal_spawn", {{"workfolderId", workfolder_id}, {"kind", "pwsh"}, {"cols", 80}, {"rows", 24}}, reply));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto [thread, recorded, result] = answer.get();
    ASSERT_TRUE(result) << result.error().message;
    const std::string id = nlohmann::json::parse(joined_json(std::move(*result)))["id"];
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_NE(recorded.find(id), std::string::npos) << recorded;
    // Its output is all there for the first attach, whichever came first, answer or output.
    type(id, "echo after-$((6*7))\n");
    EXPECT_TRUE(kept_output_shows(id, "after-42"));
    EXPECT_TRUE(h.call("terminal_close", {{"id", id}}));
}

int open_descriptors() { return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator())); }

TEST_F(TerminalTest, EndedTerminalLeavesNoDescriptorBehind) {
    const int before = open_descriptors();
    auto id = spawn();
    EXPECT_GT(open_descriptors(), before);
    type(id, "exit 0\n");
    ASSERT_TRUE(exit_of(id));
    // The reader and the writer let go of theirs as they finish, just after the exit event.
    eventually([&] { return open_descriptors() == before; }, event_timeout);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(TerminalTest, FloodOfOutputKeepsOnlyTheNewestMegabyte) {
    constexpr std::uint64_t flood = 32 * 1024 * 1024;
    auto id = spawn();
    type(id, fmt::format("head -c {} /dev/zero | tr '\\0' x\n", flood));
    auto terminal = find_terminal(*h.state().registry, id).value();
    auto read_total = [&] {
        std::lock_guard lock(terminal->output_mutex);
        return terminal->output.total();
    };
    eventually([&] { return read_total() >= flood; }, event_timeout);
    ASSERT_GE(read_total(), flood);
    std::lock_guard lock(terminal->output_mutex);
    EXPECT_EQ(terminal->output.size(), TermBuf::default_limit);
    EXPECT_LE(terminal->output.capacity(), TermBuf::default_limit);
    auto activities = 0;
    for (const auto& e : h.shell().events.events()) activities += e.name == "terminal://activity";
    EXPECT_EQ(activities, 1) << "no view attached: one activity event, no data events";
}

TEST(TerminalKinds, ArgumentListsForEachKind) {
    EXPECT_EQ(terminal_argv(TerminalKind::pwsh, "/opt/my tools/pwsh"), (std::vector<std::string>{"/opt/my tools/pwsh", "-NoLogo"}));
    const std::string script =
        "if (Get-Command claude -ErrorAction SilentlyContinue) { claude } else { Write-Host 'Claude Code was not found on PATH.' }";
    const std::string continued =
        "if (Get-Command claude -ErrorAction SilentlyContinue) { claude --continue } else { Write-Host 'Claude Code was not found on PATH.' }";
    EXPECT_EQ(terminal_argv(TerminalKind::claude, "/p"), (std::vector<std::string>{"/p", "-NoLogo", "-NoExit", "-Command", script}));
    EXPECT_EQ(terminal_argv(TerminalKind::claude_continue, "/p"), (std::vector<std::string>{"/p", "-NoLogo", "-NoExit", "-Command", continued}));
}

TEST_F(TerminalTest, ClaudeKindsStartClaudeInTheShell) {
    for (const auto& [kind, expected] : {std::pair{"claude", "claude stand-in started with []"},
                                         std::pair{"claude-continue", "claude stand-in started with [--continue]"}}) {
        auto id = spawn({{"kind", kind}});
        EXPECT_TRUE(replay_shows(id, expected)) << kind;
    }
}

}  // namespace
}  // namespace quorvane
