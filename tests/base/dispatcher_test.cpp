/*
 * Exercises Dispatcher with a table of test commands. It checks exact name lookup, strict reading
 * of arguments by key, and async commands whose checking half runs at the call and whose body runs
 * later in a pool. It also checks that failures and exceptions become answers, that operation
 * failures are logged, that each call is answered once, and that shut-down has a time limit. Each
 * call's Reply is bridged to a promise so the test can wait for it. The file also covers
 * append_json_string and the answer-once rule of Reply.
 */
#include "base/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <thread>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/harness.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using testing::FakeShell;
using testing::log_lines_containing;
using testing::TempFolder;

// A table of the tests' own commands, exercising the machinery rather than any feature.
CommandTable test_table(std::atomic<int>& bodies_run) {
    CommandTable table;
    // port must read as an integer from 0 to 65535, and label may be absent, null or a string;
    // absent and null both give a null label.
    table.add_sync("echo_port", [](const CommandArgs& args, CommandContext&) -> CommandResult {
        auto port = args.u16("port");
        if (!port) return fail(port.error());
        auto label = args.optional_string("label");
        if (!label) return fail(label.error());
        // The keys come out sorted, so the answer text has "label" before "port".
        json answer = {{"port", *port}, {"label", *label ? json(**label) : json(nullptr)}};
        return to_json_text(answer);
    });
    table.add_sync("sync_throws", [](const CommandArgs&, CommandContext&) -> CommandResult { throw std::runtime_error("boom"); });
    // The checking half runs at invoke and may refuse the call; only a returned BlockingBody runs
    // later, and it counts its runs in bodies_run.
    table.add_async("slow_sum", [&bodies_run](const CommandArgs& args, CommandContext&) -> Result<BlockingBody> {
        auto ids = args.string_list("ids");
        if (!ids) return fail(ids.error());
        if (ids->empty()) return fail(std::string("Nothing to add."));
        // The body captures only the count and a reference to the counter, not the arguments.
        return BlockingBody([&bodies_run, count = ids->size()]() -> CommandResult {
            ++bodies_run;
            return to_json_text(json(count));
        });
    });
    table.add_async("async_throws", [](const CommandArgs&, CommandContext&) -> Result<BlockingBody> {
        return BlockingBody([]() -> CommandResult { throw std::runtime_error("disk on fire"); });
    });
    // A step of the program's own that fails, as a store write does on a full disk.
    auto store_fails = []() -> CommandResult { return fail_during({"store thing", "Could not store the thing"}, system_error(ENOSPC)); };
    // The same failing step runs directly in a sync handler and inside an async body, so both
    // paths can be compared.
    table.add_sync("sync_store", [store_fails](const CommandArgs&, CommandContext&) { return store_fails(); });
    table.add_async("async_store", [store_fails](const CommandArgs&, CommandContext&) -> Result<BlockingBody> { return BlockingBody(store_fails); });
    return table;
}

class DispatcherTest : public ::testing::Test {
protected:
    // Members are built in declaration order: temp before state, which reads temp/data after
    // orphan processes there are swept, and shell and bodies_run before the dispatcher that uses
    // them.
    DispatcherTest() : state(load_app_state(temp / "data", sweep_orphan_processes(temp / "data"))), dispatcher(test_table(bodies_run), CommandContext{state, shell}) {}

    // The answer of one call as text, or the error message; "<not handled>" when invoke said no.
    std::string call(std::string_view name, json args) {
        // The reply may come from a pool thread, so the promise carries it back to the test
        // thread.
        std::promise<CommandResult> answer;
        auto future = answer.get_future();
        Reply reply([&answer](CommandResult r) { answer.set_value(std::move(r)); });
        if (!dispatcher.invoke(name, std::move(args), reply)) return "<not handled>";
        // The 30-second bound makes a lost answer fail the test instead of hanging it.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "<no answer>";
        auto result = future.get();
        return result ? result->text : "error: " + result.error().message;
    }

    TempFolder temp;
    std::shared_ptr<AppState> state;
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::atomic<int> bodies_run = 0;
    Dispatcher dispatcher;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
    // A different case, a trailing space, a prefix, the empty name and a trailing NUL (10
    // characters) are all unknown names.
    for (std::string name : {std::string("Echo_port"), std::string("echo_port "), std::string("echo"), std::string(), std::string("echo_port\0", 10)}) {
        EXPECT_EQ(call(name, json::object()), "<not handled>") << name;
    }
    // The name goes into the message unchanged, trailing space included, hence the two spaces.
    EXPECT_EQ(command_not_found_message("Echo_port "), "Command Echo_port  not found.");
}

TEST_F(DispatcherTest, ArgumentsAreReadByKeyWithStrictTypes) {
    struct Case {
        json args;
        std::string answer;
    };
    const std::string bad_port = "error: Argument \"port\" of command echo_port could not be read: ";
    // Extra keys are ignored, an array of arguments counts as having no keys, and a float is
    // refused even when its value is whole.
    const Case cases[] = {
        {{{"port", 80}}, R"({"label":null,"port":80})"},
        {{{"port", 65535}, {"label", "x"}, {"extra", true}}, R"({"label":"x","port":65535})"},
        {{{"port", 1}, {"label", nullptr}}, R"({"label":null,"port":1})"},
        {json::object(), bad_port + "the key is missing."},
        {json::array(), bad_port + "the key is missing."},
        {{{"port", 65536}}, bad_port + "found integer 65536, expected an integer from 0 to 65535."},
        {{{"port", -1}}, bad_port + "found integer -1, expected an integer from 0 to 65535."},
        {{{"port", 80.0}}, bad_port + "found floating-point number 80, expected an integer from 0 to 65535."},
        {{{"port", "80"}}, bad_port + "found a string, expected an integer from 0 to 65535."},
        {{{"port", 80}, {"label", 5}}, "error: Argument \"label\" of command echo_port could not be read: found integer 5, expected a string."},
    };
    for (const auto& c : cases) EXPECT_EQ(call("echo_port", c.args), c.answer) << c.args.dump();
}

TEST_F(DispatcherTest, AsyncCommandsAnswerFromThePool) {
    EXPECT_EQ(call("slow_sum", {{"ids", {"a", "b", "c"}}}), "3");
    EXPECT_EQ(call("slow_sum", {{"ids", json::array()}}), "error: Nothing to add.");
    EXPECT_EQ(call("slow_sum", {{"ids", {"a", 1}}}),
              "error: Argument \"ids\" of command slow_sum could not be read: found integer 1, expected a string in the list.");
    // Of the three calls only the first passes the checking half: the empty list and the
    // non-string element are refused before any body.
    EXPECT_EQ(bodies_run, 1) << "a failed front half never runs the body";
}

TEST_F(DispatcherTest, FailuresInsideHandlersAreAnswered) {
    // An exception in an async body is prefixed "Background task failed:", while one in a sync
    // handler is named after the command.
    EXPECT_EQ(call("async_throws", json::object()), "error: Background task failed: disk on fire");
    EXPECT_EQ(call("sync_throws", json::object()), "error: sync_throws failed: boom");
}

TEST_F(DispatcherTest, FailuresOfAnOperationAreLoggedNamingIt) {
    const std::string told = "Could not store the thing: " + system_error_text(ENOSPC);
    for (const std::string command : {"sync_store", "async_store"}) {
        const std::string line = "command " + command + " failed (store thing): " + told;
        // The log persists across runs, so lines are counted before and after the call rather than
        // expected absent.
        const auto before = log_lines_containing(line).size();
        EXPECT_EQ(call(command, json::object()), "error: " + told);
        EXPECT_EQ(log_lines_containing(line).size(), before + 1) << command;
    }
    // A refusal of the page's input names no operation: it is answered, not logged.
    const std::pair<std::string, json> refusals[] = {{"slow_sum", {{"ids", json::array()}}}, {"echo_port", json::object()}};
    for (const auto& [command, args] : refusals) {
        const std::string line = "command " + command + " failed";
        const auto before = log_lines_containing(line).size();
        EXPECT_TRUE(call(command, args).starts_with("error: ")) << command;
        EXPECT_EQ(log_lines_containing(line).size(), before) << command;
    }
}

TEST_F(DispatcherTest, ManyCallsAreEachAnsweredOnce) {
    // All 200 calls are started before any is awaited, so their bodies may run at the same time.
    constexpr int calls = 200;
    std::atomic<int> answers = 0;
    std::vector<std::future<void>> done;
    std::vector<std::shared_ptr<std::promise<void>>> promises;
    for (int i = 0; i < calls; ++i) {
        auto finished = std::make_shared<std::promise<void>>();
        done.push_back(finished->get_future());
        // The shared_ptr keeps each promise alive for as long as its Reply holds the callback.
        Reply reply([&answers, finished](CommandResult r) {
            if (r && r->text == "1") ++answers;
            finished->set_value();
        });
        ASSERT_TRUE(dispatcher.invoke("slow_sum", {{"ids", {"x"}}}, reply));
    }
    for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answers, calls);
}

// A body held in the kernel (a stat on a share whose server went away) can't be ended: the
// shut-down at exit gives up on it after its patience, and starts no body after it; a body that
// ends meanwhile is waited for.
TEST_F(DispatcherTest, ShutDownGivesUpOnABodyThatDoesNotEndAndWaitsForOneThatDoes) {
    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "the body ends" : "the body is held");
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> started = 0;
        CommandTable table;
        table.add_async("held", [&](const CommandArgs&, CommandContext&) -> Result<BlockingBody> {
            // The body signals that it has started, then blocks until the test releases it.
            return BlockingBody([&started, released]() -> CommandResult {
                ++started;
                started.notify_all();
                released.wait();
                return json_null();
            });
        });
        std::vector<std::string> answers;
        std::mutex answers_mutex;
        auto answer_to = [&](CommandResult r) {
            std::lock_guard lock(answers_mutex);
            answers.push_back(r ? r->text : r.error().message);
        };
        {
            Dispatcher held(std::move(table), CommandContext{state, shell});
            Reply first(answer_to);
            ASSERT_TRUE(held.invoke("held", json::object(), first));
            // Returns once started is no longer 0, so the body is running before the shut-down
            // begins.
            started.wait(0);
            if (ends) {
                // Releases from another thread while shut_down_within waits; the jthread is joined
                // when this block ends.
                std::jthread releasing([&release] { release.set_value(); });
                EXPECT_TRUE(held.shut_down_within(std::chrono::minutes(1)));
                std::lock_guard lock(answers_mutex);
                EXPECT_EQ(answers, std::vector<std::string>{"null"}) << "answered before the shut-down ended";
            } else {
                // The body is still held, so the 50 ms patience runs out and the call reports
                // false.
                EXPECT_FALSE(held.shut_down_within(std::chrono::milliseconds(50)));
                Reply late(answer_to);
                // A call after shut-down is still accepted, but it is answered with the
                // dropped-task failure instead of running its body.
                ASSERT_TRUE(held.invoke("held", json::object(), late));
                ASSERT_TRUE(testing::eventually([&] {
                    std::lock_guard lock(answers_mutex);
                    return answers.size() == 1;
                }, std::chrono::seconds(30)));
                EXPECT_EQ(started, 1) << "no body starts once the dispatcher shut down";
                // Let go, so that the dispatcher can be destroyed here.
                release.set_value();
            }
        }
        // In the held case the late call's failure comes first, and the first call's null follows
        // once it is released.
        const std::vector<std::string> expected =
            ends ? std::vector<std::string>{"null"} : std::vector<std::string>{"Background task failed: the task was dropped before it ran", "null"};
        EXPECT_EQ(answers, expected);
    }
}

TEST(JsonString, WrittenTextReadsBackTheSame) {
    // The cases cover quotes, backslashes, control bytes, an embedded NUL, multi-byte UTF-8 and
    // DEL.
    const std::string cases[] = {
        "", "plain", "quote \" and backslash \\", "line\nfeed\r\ttab", std::string("nul\0bell\a\x1f", 12), "caf\xC3\xA9 \xF0\x9F\x98\x80", "del\x7f",
        "eight plain bytes, then \"\\\n\x01\xC3\xA9 at each place of a word",
    };
    for (const auto& text : cases) {
        std::string out = "[";
        append_json_string(out, text);
        out += "]";
        auto back = json::parse(out);
        EXPECT_EQ(back[0].get<std::string>(), text) << out;
        // In ASCII, which the window carries one byte a character: the rest as \u escapes.
        EXPECT_TRUE(std::ranges::all_of(out, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) << out;
    }
    // A whole document (beyond the few mebibytes of a large answer's piece) is written into room
    // made for it once: neither grown on the way (a copy of it all) nor left larger than it.
    std::string document;
    // The cases are repeated until the text reaches at least 5,000,000 bytes.
    while (document.size() < 5'000'000) {
        for (const auto& text : cases) document += text;
    }
    std::string written;
    append_json_string(written, document);
    EXPECT_EQ(json::parse(written).get<std::string>(), document);
    // Capacity equal to size shows the exact room was reserved once up front.
    EXPECT_EQ(written.capacity(), written.size());
    // Bytes that are not UTF-8 are shown as U+FFFD rather than making the reply unreadable.
    std::string out;
    // The literal is split so that "b" is not read as another hex digit of the \xFF escape.
    append_json_string(out, "a\xFF" "b");
    EXPECT_EQ(json::parse(out).get<std::string>(), "a\uFFFDb");
}

TEST(Reply, DroppedReplyAnswersOnceWithAFailure) {
    std::vector<std::string> answers;
    {
        Reply reply([&answers](CommandResult r) { answers.push_back(r ? r->text : r.error().message); });
        // Only the moved-to Reply answers when it is destroyed unsent; the moved-from one adds
        // nothing.
        Reply moved(std::move(reply));
    }
    EXPECT_EQ(answers, std::vector<std::string>{"Background task failed: the task was dropped before it ran"});

    answers.clear();
    {
        Reply reply([&answers](CommandResult r) { answers.push_back(r ? r->text : r.error().message); });
        reply.send(json_null());
        // A second send is ignored, so only one "null" is recorded.
        reply.send(json_null());
    }
    EXPECT_EQ(answers, std::vector<std::string>{"null"});
}

}  // namespace
}  // namespace quorvane
