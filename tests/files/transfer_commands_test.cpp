/*
 * Calls the transfer commands by name through the harness, as the page calls them, and checks
 * three things: the plan reply's exact JSON, the message for each argument that can't be read, and
 * how cancel looks up a job in the shared transfers map. A refused run must leave the tree
 * unchanged and register no job.
 */
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/files_state.hpp"

#include "transfer_fixture.hpp"

namespace quorvane {
namespace {

using namespace transfer_tests;

TEST_F(TransferTest, PlanRepliesWithItsKeysInOrder) {
    build(base(), {"one/a.txt=abc"});
    auto reply = plan("copy", {"one/a.txt"}, "two/");
    ASSERT_TRUE(reply) << error_of(reply);
    // The reply is compared as dumped text, so the keys must come in exactly this order, not just
    // with these values.
    EXPECT_EQ(reply->dump(),
              R"({"items":[{"name":"a.txt","dir":false,"missing":false,"conflict":false,"unchanged":false}],"totals":{"files":1,"bytes":3}})");
}

// Each case is a whole fs_transfer_run argument object in which only one key is wrong or missing,
// so the message must name that key.
TEST_F(TransferTest, RefusesArgumentsItCannotRead) {
    struct Case {
        const char* label;
        json args;
        std::string error;
    };
    const json source = items_json({"one/a"});
    const json target = item_json("two/");
    const std::vector<Case> cases = {
        {"an unknown kind", {{"jobId", "j"}, {"kind", "link"}, {"sources", source}, {"target", target}, {"resolutions", none}},
         "Argument \"kind\" of command fs_transfer_run could not be read: expected one of \"copy\", \"move\"."},
        {"sources that are no list", {{"jobId", "j"}, {"kind", "copy"}, {"sources", item_json("one/a")}, {"target", target}, {"resolutions", none}},
         "Argument \"sources\" of command fs_transfer_run could not be read: found an object, expected a list."},
        {"an item without a path", {{"jobId", "j"}, {"kind", "copy"}, {"sources", json::array({json{{"workfolderId", one_id}}})}, {"target", target}, {"resolutions", none}},
         "Argument \"sources\" of command fs_transfer_run could not be read: element 0: the key \"path\" is missing."},
        {"a target path that is no string", {{"jobId", "j"}, {"kind", "copy"}, {"sources", source}, {"target", {{"workfolderId", two_id}, {"path", 3}}}, {"resolutions", none}},
         "Argument \"target\" of command fs_transfer_run could not be read: \"path\": found integer 3, expected a string."},
        {"an unknown answer", {{"jobId", "j"}, {"kind", "copy"}, {"sources", source}, {"target", target}, {"resolutions", json{nullptr, "merge"}}},
         "Argument \"resolutions\" of command fs_transfer_run could not be read: element 1: found \"merge\", expected \"replace\", \"skip\", \"keepBoth\" or null."},
        {"no answers at all", {{"jobId", "j"}, {"kind", "copy"}, {"sources", source}, {"target", target}},
         "Argument \"resolutions\" of command fs_transfer_run could not be read: the key is missing."},
    };
    // The source exists, so every message comes from reading the arguments and none from the file
    // system.
    build(base(), {"one/a=1"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(error_of(h.call("fs_transfer_run", c.args)), c.error);
    }
    // The snapshot lists folders only while they are empty, so "two/" and "outside/" showing here
    // proves the refused runs wrote nothing.
    EXPECT_EQ(snapshot(base()), sorted({"one/a=1", "two/", "outside/"}));
    // A refused run must not leave a cancel flag behind in the shared map.
    h.state().files->transfers.with([](const auto& transfers) { EXPECT_TRUE(transfers.empty()); });
}

TEST_F(TransferTest, CancelFindsOnlyARunningJob) {
    auto running = std::make_shared<std::atomic<bool>>(false);
    // The flag is put into the map by hand, so no job is running and only the lookup is tested.
    h.state().files->transfers.with([&](auto& transfers) { transfers["running"] = running; });

    // "" and "Running" show that a lookup needs an exact, case-sensitive match. An unknown id
    // still answers null, not an error.
    for (auto id : {"unknown", "", "Running"}) {
        auto reply = h.call("fs_transfer_cancel", {{"jobId", id}});
        ASSERT_TRUE(reply) << error_of(reply);
        EXPECT_TRUE(reply->is_null());
        EXPECT_FALSE(running->load()) << "a cancel for " << id << " reached another job";
    }
    // Cancelling an unknown id must not add an entry for it to the map.
    h.state().files->transfers.with([](const auto& transfers) { EXPECT_EQ(transfers.size(), 1u) << "a cancel must not make entries"; });

    // Only the exact id sets the flag that a job reads.
    ASSERT_TRUE(h.call("fs_transfer_cancel", {{"jobId", "running"}}));
    EXPECT_TRUE(running->load());
}

}  // namespace
}  // namespace quorvane
