/*
 * Tests that a backup sent in numbered parts is gathered, checked and stored just like one sent
 * whole. Some tests go through the harness commands backup_part, backup_write, backup_read,
 * backup_delete and backup_prune, and others call BackupStaging directly. Parts for each id are
 * staged in a file ending ".staging" in the data folder's backup folder. Each part carries a call
 * order, and the staging compares these orders to accept or refuse a first part, a later part or a
 * drop. The fixture hands out rising orders so a test can replay any order in which a pool might
 * run the bodies.
 */
#include "app/backup_staging.hpp"

#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "app/backup_commands.hpp"
#include "app/backup_part_command.hpp"
#include "app/backups.hpp"
#include "base/json_strict.hpp"

#include "support/harness.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::TempFolder;
using testing::folder_names;
using testing::read_text;
using testing::write_text;

// Both ids are 36 bytes of hex digits and hyphens, the only form a backup id may take.
constexpr const char* id = "3f2a8c1e-9b4d-4e7a-8f10-0c5d6e7f8a9b";
constexpr const char* other_id = "b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d5e";
// Every part that breaks the sequence gets this answer, and the staging of that id ends with it.
constexpr const char* out_of_turn = "error: Unsaved Backup failed: a part is missing or out of order.";
// The same message a whole backup_write gives, so both paths can be compared with one string.
constexpr const char* rejected = "error: Backup rejected (not an object or too large).";

// Flattens a result to one string so a single EXPECT_EQ covers success and failure: a success
// gives its JSON dump, often "null", and a failure gives "error: " plus the message.
std::string outcome(const Result<nlohmann::ordered_json>& result) { return result ? result->dump() : "error: " + result.error().message; }
std::string outcome(const Result<json>& result) { return result ? result->dump() : "error: " + result.error().message; }

// For BackupStaging::add, an empty optional means more parts are awaited, and a string is the
// whole gathered text, returned by the last part.
std::string outcome(const Result<std::optional<std::string>>& result) {
    if (!result) return "error: " + result.error().message;
    return *result ? "whole: " + **result : "more";
}

std::vector<std::string> staging_files(const fs::path& data_folder) {
    std::vector<std::string> names;
    // Returns an empty list when the backup folder was never made, so this also works before any
    // write.
    if (!fs::exists(data_folder / "backup")) return names;
    for (const auto& name : folder_names(data_folder / "backup")) {
        if (name.ends_with(".staging")) names.push_back(name);
    }
    return names;
}

// Builds the argument object that backup_part takes.
json part(std::string_view backup_id, std::uint64_t index, std::string_view text, bool last) {
    return {{"id", backup_id}, {"index", index}, {"text", text}, {"last", last}};
}

// Sends a backup's text in parts of at most `size` bytes, one after the other as the page does.
std::string send_in_parts(Harness& h, std::string_view backup_id, std::string_view text, std::size_t size) {
    std::uint64_t index = 0;
    // With a 10-byte text and size 3, parts start at 0, 3, 6 and 9, and the part at 9 is last
    // since 9 + 3 >= 10 and substr clamps it to one byte; a text no longer than size goes as one
    // part that is both first and last.
    for (std::size_t at = 0;; at += size, ++index) {
        const bool last = at + size >= text.size();
        auto answer = outcome(h.call("backup_part", part(backup_id, index, text.substr(at, size), last)));
        // Stops at the first answer other than "null", so an error met mid-way is returned without
        // sending the remaining parts.
        if (answer != "null" || last) return answer;
    }
}

TEST(BackupInParts, IsStoredByteForByteAsTheSameBackupSentWhole) {
    Harness h;
    // Escapes, an accented letter and an emoji make the size-1 and size-7 splits cut inside
    // multi-byte UTF-8 sequences.
    const json backup = {{"workfolderId", "wf"}, {"path", "a/b.txt"}, {"text", "line one\n\t\"two\" é 😀\n"}, {"stamp", nullptr}};
    // The same backup is written whole under other_id, so its file serves as the byte-for-byte
    // reference.
    ASSERT_EQ(outcome(h.call("backup_write", {{"id", other_id}, {"backup", backup}})), "null");
    // Size 4096 exceeds the dumped text, so that round sends one part.
    for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        ASSERT_EQ(send_in_parts(h, id, backup.dump(), size), "null") << size;
        EXPECT_EQ(read_text(h.data_folder() / "backup" / (std::string(id) + ".json")),
                  read_text(h.data_folder() / "backup" / (std::string(other_id) + ".json")))
            << size;
        EXPECT_EQ(*h.call("backup_read", {{"id", id}}), backup) << size;
        // Completing the staging must leave no staging file behind.
        EXPECT_EQ(staging_files(h.data_folder()), std::vector<std::string>{}) << size;
    }
}

TEST(BackupInParts, TheWholeIsCheckedAsABackupSentWhole) {
    Harness h;
    // A stored backup that every rejected staging below must leave untouched.
    ASSERT_EQ(outcome(h.call("backup_write", {{"id", id}, {"backup", {{"text", "kept"}}}})), "null");
    // Nested one level deeper than json_max_depth before the enclosing object adds one more level.
    const std::string deep = std::string(json_max_depth + 1, '[') + std::string(json_max_depth + 1, ']');
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"not JSON", R"({"text": "cut off)"},
        {"a list", R"(["text"])"},
        {"nested too deep", R"({"text":)" + deep + "}"},
        {"a duplicate key", R"({"text":"a","text":"b"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send_in_parts(h, id, c.text, 3), rejected) << c.what;
        // Sends the whole text as a single part, which is first and last at once.
        EXPECT_EQ(send_in_parts(h, id, c.text, c.text.size()), rejected) << c.what << " in one part";
        EXPECT_EQ(*h.call("backup_read", {{"id", id}}), json({{"text", "kept"}})) << c.what;
        EXPECT_EQ(staging_files(h.data_folder()), std::vector<std::string>{}) << c.what;
    }
}

TEST(BackupInParts, BadArgumentsAreRefusedBeforeAnythingIsStaged) {
    Harness h;
    const std::pair<json, std::string> cases[] = {
        {part("not-an-id", 0, "{", false), "error: Invalid backup id."},
        {{{"id", id}, {"text", "{"}, {"last", false}}, "error: Argument \"index\" of command backup_part could not be read: the key is missing."},
        {{{"id", id}, {"index", 0}, {"text", 5}, {"last", false}},
         "error: Argument \"text\" of command backup_part could not be read: found integer 5, expected a string."},
    };
    // Each case fails on its own argument, and the checks run before any staging happens.
    for (const auto& [args, answer] : cases) EXPECT_EQ(outcome(h.call("backup_part", args)), answer) << args.dump();
    // The backup folder is never created, so no refused call touched the disk.
    EXPECT_FALSE(fs::exists(h.data_folder() / "backup"));
}

// The rules of the staging itself, each part given its call order by hand.
class Staging : public ::testing::Test {
protected:
    TempFolder temp;
    BackupStaging staging;
    // Starts at 1 and rises with each add, so parts count as sent in the order the test calls add.
    std::uint64_t next_order = 1;

    Result<std::optional<std::string>> add(std::uint64_t index, std::string_view text, bool last = false, std::string_view backup_id = id) {
        return staging.add(temp.path(), {.id = backup_id, .order = next_order++, .index = index, .text = text, .last = last});
    }
};

TEST_F(Staging, PartsMissingOrOutOfTurnEndTheStaging) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> indexes;
    };
    const Case cases[] = {
        {"a part without a first part", {1}},
        {"a part skipped", {0, 2}},
        {"a part twice", {0, 1, 1}},
        {"parts swapped", {0, 2, 1}},
    };
    for (const auto& c : cases) {
        std::string last_answer;
        // Only the last answer is checked, since earlier parts may answer "more"; for {0, 2},
        // index 0 answers "more" and index 2 is out of turn.
        for (std::uint64_t index : c.indexes) last_answer = outcome(add(index, "x"));
        EXPECT_EQ(last_answer, out_of_turn) << c.what;
        // Refusing a part also deletes the staging file of that id.
        EXPECT_EQ(staging_files(temp.path()), std::vector<std::string>{}) << c.what;
        // Nothing of it is left to go on with: the next part finds no staging.
        EXPECT_EQ(outcome(add(c.indexes.back() + 1, "x", true)), out_of_turn) << c.what;
    }
}

// Two ids are interleaved, and each whole holds only its own parts in index order.
TEST_F(Staging, GathersThePartsOfEachIdApart) {
    EXPECT_EQ(outcome(add(0, "a1")), "more");
    EXPECT_EQ(outcome(add(0, "b1", false, other_id)), "more");
    EXPECT_EQ(outcome(add(1, "a2")), "more");
    EXPECT_EQ(outcome(add(1, "b2", true, other_id)), "whole: b1b2");
    EXPECT_EQ(outcome(add(2, "a3", true)), "whole: a1a2a3");
    EXPECT_EQ(staging_files(temp.path()), std::vector<std::string>{});
}

TEST_F(Staging, TheSizeLimitCountsEveryPart) {
    // With most at backup_max_bytes - 1 bytes, "{" plus most + "}" is backup_max_bytes + 1, so the
    // total is one byte over.
    const std::string most(backup_max_bytes - 1, ' ');
    EXPECT_EQ(outcome(add(0, "{")), "more");
    EXPECT_EQ(outcome(add(1, most + "}")), rejected);
    EXPECT_EQ(staging_files(temp.path()), std::vector<std::string>{});
    // A single part that is one byte over is refused before any later part arrives.
    EXPECT_EQ(outcome(add(0, most + "{}")), rejected) << "a first part alone";
    EXPECT_EQ(staging_files(temp.path()), std::vector<std::string>{});
    // Exactly at the limit is taken.
    EXPECT_EQ(outcome(add(0, "{")), "more");
    // "{" plus most is exactly backup_max_bytes, and the gathered text is handed back unchanged.
    auto whole = add(1, most, true);
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ((*whole)->size(), backup_max_bytes);
}

TEST_F(Staging, AFirstPartReplacesAnOlderStagingButNotANewerOne) {
    ASSERT_EQ(outcome(add(0, "old")), "more");
    // An order taken before the next first part, so it is older than the staging that first part
    // begins.
    const std::uint64_t stale = next_order++;
    ASSERT_EQ(outcome(add(0, "new")), "more");
    // The newer first part replaced the old staging instead of adding a second file.
    EXPECT_EQ(staging_files(temp.path()).size(), 1u);
    // A first part sent before the one now staged, run late by the pool.
    EXPECT_EQ(outcome(staging.add(temp.path(), {.id = id, .order = stale, .index = 0, .text = "stale"})), out_of_turn);
    EXPECT_EQ(outcome(add(1, "!", true)), "whole: new!");
}

TEST_F(Staging, ADropEndsOnlyAStagingBegunBeforeIt) {
    ASSERT_EQ(outcome(add(0, "a")), "more");
    // The drop's order is later than the first part "a", so the drop ends that staging.
    const std::uint64_t drop_order = next_order++;
    staging.drop(id, drop_order);
    EXPECT_EQ(staging_files(temp.path()), std::vector<std::string>{});
    EXPECT_EQ(outcome(add(1, "b", true)), out_of_turn);
    // A delete the pool runs after the first part of a backup sent later leaves that backup be.
    ASSERT_EQ(outcome(add(0, "c")), "more");
    // Replays the same drop order after a newer first part "c"; because the drop is older than
    // that staging, it is ignored.
    staging.drop(id, drop_order);
    EXPECT_EQ(outcome(add(1, "d", true)), "whole: cd");
}

// The pool may run a delete before parts the page sent ahead of it.
TEST_F(Staging, PartsSentBeforeADropStillGoIn) {
    for (bool last_sent : {true, false}) {
        ASSERT_EQ(outcome(add(0, "a")), "more");
        const std::uint64_t middle = next_order++;
        // expect registers one more part of id as sent, and it is called right after that part's
        // order is taken.
        staging.expect(id);
        const std::uint64_t last = next_order++;
        if (last_sent) staging.expect(id);
        const std::uint64_t drop_order = next_order++;
        // The drop is later than every part, yet the expected parts were sent before it.
        staging.drop(id, drop_order);
        // The staging file stays while expected parts are still to come.
        EXPECT_EQ(staging_files(temp.path()).size(), 1u) << last_sent;
        // The middle part still goes in after the drop.
        EXPECT_EQ(outcome(staging.add(temp.path(), {.id = id, .order = middle, .index = 1, .text = "b"})), "more") << last_sent;
        if (last_sent) {
            // The last expected part completes the whole even though a drop came between.
            EXPECT_EQ(outcome(staging.add(temp.path(), {.id = id, .order = last, .index = 2, .text = "c", .last = true})), "whole: abc");
        }
        // With no part left to come, nothing of the deleted backup stays.
        EXPECT_EQ(staging_files(temp.path()), std::vector<std::string>{}) << last_sent;
    }
    // A new backup after the delete starts afresh, the delete behind it.
    ASSERT_EQ(outcome(add(0, "d")), "more");
    EXPECT_EQ(outcome(add(1, "e", true)), "whole: de");
}

TEST_F(Staging, ASweepRemovesOnlyWhatNoStagingHolds) {
    ASSERT_EQ(outcome(add(0, "live")), "more");
    // A name shaped like a staging file: a dot, an id, 32 hex digits and ".staging".
    const std::string leftover = std::string(".") + other_id + ".0123456789abcdef0123456789abcdef.staging";
    write_text(temp.path() / "backup" / leftover, "{\"text\":");
    write_text(temp.path() / "backup" / (std::string(other_id) + ".json"), "{}");
    // The sweep counts only what it removed, here the leftover; the live staging and the stored
    // .json stay.
    EXPECT_EQ(staging.sweep(temp.path()), 1u);
    auto names = folder_names(temp.path() / "backup");
    EXPECT_EQ(std::ranges::count(names, leftover), 0);
    EXPECT_EQ(std::ranges::count(names, std::string(other_id) + ".json"), 1);
    // The live staging still completes after the sweep.
    EXPECT_EQ(outcome(add(1, "!", true)), "whole: live!");
    // A staging abandoned by a run that ended is a leftover to the next.
    ASSERT_EQ(outcome(add(0, "abandoned")), "more");
    // A fresh BackupStaging holds no staging, so the file left by the other instance counts as a
    // leftover.
    EXPECT_EQ(BackupStaging().sweep(temp.path()), 1u);
    EXPECT_EQ(staging_files(temp.path()), std::vector<std::string>{});
    // A data folder that does not exist sweeps to 0 without failing.
    EXPECT_EQ(BackupStaging().sweep(temp.path() / "never-made"), 0u);
}

TEST(BackupInParts, ADeleteSentDuringTheStagingLeavesNoBackup) {
    Harness h;
    ASSERT_EQ(outcome(h.call("backup_write", {{"id", id}, {"backup", {{"text", "older"}}}})), "null");
    ASSERT_EQ(outcome(h.call("backup_part", part(id, 0, R"({"text":")", false))), "null");
    ASSERT_EQ(outcome(h.call("backup_part", part(id, 1, "newer", false))), "null");
    ASSERT_EQ(outcome(h.call("backup_delete", {{"id", id}})), "null");
    // The delete ended the staging, so the next part finds none.
    EXPECT_EQ(outcome(h.call("backup_part", part(id, 2, R"("})", true))), out_of_turn);
    EXPECT_EQ(outcome(h.call("backup_read", {{"id", id}})), "null");
    // Neither the older backup nor any staging file remains.
    EXPECT_EQ(folder_names(h.data_folder() / "backup"), std::vector<std::string>{});
}

// The page sends a backup's last parts and then a delete; the pool runs the delete's body
// before the body of the last part, then the last part's.
TEST(BackupInParts, ADeleteRunBeforeAPartSentAheadOfItFailsNothing) {
    Harness h;
    AppState& state = h.state();
    ASSERT_EQ(outcome(h.call("backup_write", {{"id", id}, {"backup", {{"text", "older"}}}})), "null");
    // Each part's ticket and place among the parts to come are taken when the call comes.
    const auto sent_part = [&] {
        state.backup_staging->expect(id);
        return state.backups->reserve(id);
    };
    const auto first = sent_part();
    const auto last = sent_part();
    // Reserved after both parts' tickets, so the delete is newer than the last part.
    const auto deletion = state.backups->reserve(id);
    ASSERT_EQ(outcome(store_backup_part(state, first, 0, R"({"text":")", false)), "null");
    EXPECT_EQ(outcome(delete_backup_in_turn(state, deletion)), "null");
    // The last part is still accepted after the delete ran, and the read below shows the delete
    // stands.
    EXPECT_EQ(outcome(store_backup_part(state, last, 1, R"(newer"})", true)), "null");
    EXPECT_EQ(outcome(h.call("backup_read", {{"id", id}})), "null");
    EXPECT_EQ(folder_names(h.data_folder() / "backup"), std::vector<std::string>{});
}

// The page sends a backup's last part and, at once, the delete of a document saved meanwhile:
// whichever body the pool runs first, the delete wins.
TEST(BackupInParts, ADeleteSentRightAfterTheLastPartWins) {
    Harness h;
    for (int round = 0; round < 20; ++round) {
        // The first part is sent and finished before the race below starts.
        ASSERT_EQ(outcome(h.call("backup_part", part(id, 0, R"({"text":")" + std::string(300'000, 'x'), false))), "null");
        std::vector<std::future<void>> done;
        // Both commands are dispatched without waiting, so which body the pool runs first is left
        // open.
        for (auto [command, args] : {std::pair{"backup_part", part(id, 1, R"("})", true)}, std::pair{"backup_delete", json{{"id", id}}}}) {
            auto finished = std::make_shared<std::promise<void>>();
            done.push_back(finished->get_future());
            // The reply fulfils the promise when its command finishes, whatever the result.
            Reply reply([finished](CommandResult) { finished->set_value(); });
            ASSERT_TRUE(h.dispatcher().invoke(command, std::move(args), reply));
        }
        // Waits up to 60 seconds for each command; a timeout fails the test and does not hang it.
        for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // The delete was sent after the last part, so the backup must be gone in every round.
        EXPECT_EQ(outcome(h.call("backup_read", {{"id", id}})), "null") << "round " << round;
    }
}

TEST(BackupInParts, ThePruneRemovesStagingFilesLeftByAnEarlierRun) {
    for (bool session_lost : {false, true}) {
        // Before the run starts, setup writes a leftover staging file for id into the data folder.
        Harness h([](const fs::path& data) {
            write_text(data / "backup" / (std::string(".") + id + ".0123456789abcdef0123456789abcdef.staging"), "{");
        });
        if (session_lost) {
            // An unparsable session file; session_load still answers with success.
            write_text(h.data_folder() / "session.json", "{not json");
            ASSERT_TRUE(h.call("session_load"));
        }
        ASSERT_EQ(outcome(h.call("backup_part", part(other_id, 0, "{", false))), "null");
        // Prune counts deleted backups only, and there are none here, so it answers "0" even
        // though the leftover is removed.
        EXPECT_EQ(outcome(h.call("backup_prune", {{"keep", json::array()}})), "0") << session_lost;
        // Only the staging still under way is left.
        auto left = staging_files(h.data_folder());
        ASSERT_EQ(left.size(), 1u) << session_lost;
        // Staging file names begin with a dot and the id.
        EXPECT_TRUE(left[0].starts_with(std::string(".") + other_id)) << session_lost;
        // The staging still under way completes after the prune, so the prune did not disturb it.
        EXPECT_EQ(outcome(h.call("backup_part", part(other_id, 1, "}", true))), "null") << session_lost;
    }
}

}  // namespace
}  // namespace quorvane
