#include <functional>
#include <future>
#include <optional>
#include <utility>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/outcome.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::folder_names;
using testing::outcome;

// A fixed id in the form the commands accept. The tests only check what is stored and read under
// it.
constexpr const char* id = "3f2a8c1e-9b4d-4e7a-8f10-0c5d6e7f8a9b";

// prune answers the number of backups it deleted. Reading a missing id gives null, and deleting a
// missing backup is no error, as the second delete shows.
TEST(BackupCommandsThroughTheDispatcher, RoundTrip) {
    Harness h;
    EXPECT_EQ(outcome(h.call("backup_prune", {{"keep", json::array()}})), "0");
    EXPECT_EQ(outcome(h.call("backup_read", {{"id", id}})), "null");
    EXPECT_EQ(outcome(h.call("backup_write", {{"id", id}, {"backup", {{"text", "draft"}, {"path", "a.txt"}}}})), "null");
    EXPECT_EQ(outcome(h.call("backup_read", {{"id", id}})), R"({"path":"a.txt","text":"draft"})");
    EXPECT_EQ(outcome(h.call("backup_prune", {{"keep", {id}}})), "0");
    EXPECT_EQ(outcome(h.call("backup_delete", {{"id", id}})), "null");
    EXPECT_EQ(outcome(h.call("backup_delete", {{"id", id}})), "null");
    EXPECT_EQ(folder_names(h.data_folder() / "backup"), std::vector<std::string>{});
}

// A session.json that can't be read leaves the page with a fresh session that names no backup:
// pruning by it would delete every Unsaved Backup, so in such a run the prune deletes nothing.
TEST(BackupCommandsThroughTheDispatcher, AfterAnUnreadableSessionNothingIsPruned) {
    const std::pair<const char*, std::function<void(const std::filesystem::path&)>> unreadable[] = {
        {"set aside", [](const auto& file) { testing::write_text(file, "{not json"); }},
        {"not readable", [](const auto& file) { std::filesystem::create_directories(file); }},
        // Read, but no session: the page only ever saves an object.
        {"null", [](const auto& file) { testing::write_text(file, "null"); }},
        {"a list", [](const auto& file) { testing::write_text(file, R"([{"layouts": {}}])"); }},
    };
    // A fresh harness per case. session_load runs before the prune, in the same order the page
    // uses.
    for (const auto& [what, make] : unreadable) {
        Harness h;
        make(h.data_folder() / "session.json");
        ASSERT_EQ(outcome(h.call("backup_write", {{"id", id}, {"backup", {{"text", "draft"}}}})), "null");
        ASSERT_TRUE(h.call("session_load"));
        EXPECT_EQ(outcome(h.call("backup_prune", {{"keep", json::array()}})), "0") << what;
        EXPECT_EQ(folder_names(h.data_folder() / "backup"), std::vector<std::string>{std::string(id) + ".json"}) << what;
    }
    // A readable session, or none at all, prunes as asked.
    for (const char* session : std::initializer_list<const char*>{"{}", nullptr}) {
        Harness h;
        if (session) testing::write_text(h.data_folder() / "session.json", session);
        ASSERT_EQ(outcome(h.call("backup_write", {{"id", id}, {"backup", {{"text", "draft"}}}})), "null");
        ASSERT_TRUE(h.call("session_load"));
        EXPECT_EQ(outcome(h.call("backup_prune", {{"keep", json::array()}})), "1");
    }
}

TEST(BackupCommandsThroughTheDispatcher, BadArgumentsAndIds) {
    Harness h;
    struct Case {
        const char* command;
        json args;
        std::string answer;
    };
    const Case cases[] = {
        {"backup_read", {{"id", "not-a-uuid"}}, "error: Invalid backup id."},
        {"backup_delete", {{"id", std::string(37, 'a')}}, "error: Invalid backup id."},
        {"backup_write", {{"id", "../../etc/passwd-0000000000000000000"}, {"backup", json::object()}}, "error: Invalid backup id."},
        {"backup_write", {{"id", id}, {"backup", json::array()}}, "error: Backup rejected (not an object or too large)."},
        {"backup_write", {{"id", id}}, "error: Argument \"backup\" of command backup_write could not be read: the key is missing."},
        {"backup_read", {{"id", 5}}, "error: Argument \"id\" of command backup_read could not be read: found integer 5, expected a string."},
        {"backup_prune", {{"keep", "all"}}, "error: Argument \"keep\" of command backup_prune could not be read: found a string, expected a list of strings."},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(h.call(c.command, c.args)), c.answer) << c.command << " " << c.args.dump();
    // No case got as far as writing, so the backup folder was never created.
    EXPECT_FALSE(std::filesystem::exists(h.data_folder() / "backup"));
}

// The answer the window receives from a read, as it comes from the command.
CommandResult raw_answer(Harness& h, const json& args) {
    std::promise<CommandResult> answered;
    Reply reply([&](CommandResult result) { answered.set_value(std::move(result)); });
    EXPECT_TRUE(h.dispatcher().invoke("backup_read", args, reply));
    auto future = answered.get_future();
    // The answer comes from another thread, so the wait is bounded to keep a lost reply from
    // hanging the test.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

// A backup's text comes apart from the rest of its record, which keeps every other member; a
// record whose text is not a string comes whole.
TEST(BackupCommandsThroughTheDispatcher, ReadCarriesTheTextApart) {
    struct Case {
        json backup;
        std::optional<std::string> apart;
        std::string whole;
    };
    const Case cases[] = {
        {{{"path", "a.txt"}, {"text", "dra\"ft\u2014\n"}, {"stamp", nullptr}, {"workfolderId", "w"}}, "dra\"ft\u2014\n",
         R"({"path":"a.txt","stamp":null,"text":"dra\"ft—\n","workfolderId":"w"})"},
        {{{"text", ""}}, "", R"({"text":""})"},
        {{{"text", 5}, {"path", "a.txt"}}, std::nullopt, R"({"path":"a.txt","text":5})"},
        {{{"path", "a.txt"}}, std::nullopt, R"({"path":"a.txt"})"},
    };
    Harness h;
    // Every case writes over the same id, so each read sees only the record just written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backup.dump());
        ASSERT_EQ(outcome(h.call("backup_write", {{"id", id}, {"backup", c.backup}})), "null");
        CommandResult answer = raw_answer(h, {{"id", id}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->apart, c.apart);
        // joined_json puts the text back into the record, so the whole must match. This holds
        // whether the text was apart or not.
        EXPECT_EQ(json::parse(joined_json(std::move(*answer))), json::parse(c.whole));
    }
}

// Even an id that fails the check is answered on another thread, and invoke still returns true.
TEST(BackupCommandsThroughTheDispatcher, BadIdIsAnsweredByTheTaskNotTheCaller) {
    Harness h;
    std::promise<std::thread::id> answered_on;
    Reply reply([&](CommandResult) { answered_on.set_value(std::this_thread::get_id()); });
    ASSERT_TRUE(h.dispatcher().invoke("backup_read", {{"id", "bad"}}, reply));
    auto future = answered_on.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(BackupCommandsThroughTheDispatcher, WritesOfOneIdLandInCallOrder) {
    Harness h;
    constexpr int writes = 60;
    std::vector<std::future<void>> done;
    for (int i = 0; i < writes; ++i) {
        auto finished = std::make_shared<std::promise<void>>();
        done.push_back(finished->get_future());
        Reply reply([finished](CommandResult) { finished->set_value(); });
        // Larger texts first, so that the early writes are the slow ones.
        json backup = {{"n", i}, {"text", std::string(static_cast<std::size_t>(writes - i) * 20'000, 'x')}};
        ASSERT_TRUE(h.dispatcher().invoke("backup_write", {{"id", id}, {"backup", std::move(backup)}}, reply));
    }
    for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The last call, n = 59, must win even though earlier writes took longer.
    EXPECT_EQ((*h.call("backup_read", {{"id", id}}))["n"], writes - 1);
}

// Twenty rounds of five 200,000-byte writes followed by a delete. A read of null after all have
// finished shows the delete was never overtaken by an earlier write.
TEST(BackupCommandsThroughTheDispatcher, ADeleteAfterWritesLeavesNoBackup) {
    Harness h;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::future<void>> done;
        auto send = [&](const char* command, json args) {
            auto finished = std::make_shared<std::promise<void>>();
            done.push_back(finished->get_future());
            Reply reply([finished](CommandResult) { finished->set_value(); });
            ASSERT_TRUE(h.dispatcher().invoke(command, std::move(args), reply));
        };
        for (int i = 0; i < 5; ++i) send("backup_write", {{"id", id}, {"backup", {{"n", i}, {"text", std::string(200'000, 'x')}}}});
        send("backup_delete", {{"id", id}});
        for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(outcome(h.call("backup_read", {{"id", id}})), "null") << "round " << round;
    }
}

}  // namespace
}  // namespace quorvane
