/*
 * Tests the per-id backup store. backup_path checks an id and maps it to a file in the data
 * folder's backup folder, and backup_write stores an object as sorted, indented JSON under a
 * ticket reserved from BackupLocks. backup_read answers null when no file exists and sets aside a
 * file it can't parse, backup_delete takes a missing file as done, and backup_prune deletes every
 * ".json" file whose name the keep list does not hold. Tickets are ordered within each id, so a
 * write holding an older ticket returns success but leaves a newer backup in place.
 */
#include "app/backups.hpp"

#include <algorithm>
#include <cerrno>
#include <latch>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/json_strict.hpp"

#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempFolder;
using testing::folder_names;
using testing::log_lines_containing;
using testing::read_text;
using testing::write_text;

constexpr const char* id_a = "3f2a8c1e-9b4d-4e7a-8f10-0c5d6e7f8a9b";
constexpr const char* id_b = "b1c2d3e4-f5a6-4b7c-8d9e-0f1a2b3c4d5e";
// The same id as id_a in capital letters.
constexpr const char* id_upper = "3F2A8C1E-9B4D-4E7A-8F10-0C5D6E7F8A9B";

// Reserves a new ticket on every call, so each write through this helper is the newest for its id.
Result<json> write(const fs::path& data, BackupLocks& locks, std::string_view id, const json& backup) {
    return backup_write(data, locks.reserve(id), backup);
}

TEST(BackupPath, AcceptsOnlyThirtySixHexDigitsOrHyphens) {
    struct Case {
        std::string id;
        bool valid;
    };
    const std::vector<Case> cases = {
        {id_a, true},
        {id_upper, true},
        {std::string(36, '-'), true},
        {"0123456789abcdefABCDEF0123456789abcd", true},
        {std::string(id_a).substr(1), false},
        {std::string(id_a) + "0", false},
        {"", false},
        {"3f2a8c1e-9b4d-4e7a-8f10-0c5d6e7f8a9g", false},
        // Two bytes of "é" in place of two hex digits: 36 bytes, but not ASCII.
        {"3f2a8c1e-9b4d-4e7a-8f10-0c5d6e7f8a\xC3\xA9", false},
        {"../../../../../../../../../../etc/pa", false},
        {"3f2a8c1e 9b4d-4e7a-8f10-0c5d6e7f8a9b", false},
    };
    for (const auto& c : cases) {
        auto file = backup_path("/data", c.id);
        ASSERT_EQ(file.has_value(), c.valid) << c.id;
        if (c.valid) {
            // The id keeps its letter case in the file name.
            EXPECT_EQ(*file, fs::path("/data/backup") / (c.id + ".json"));
        } else {
            EXPECT_EQ(file.error().message, "Invalid backup id.");
        }
    }
}

TEST(BackupCommands, RefuseAnInvalidIdBeforeTouchingTheDisk) {
    TempFolder temp;
    BackupLocks locks;
    const std::string bad = "not-a-backup-id";
    // Write, read and delete all refuse the id with the same message.
    for (auto answer : {write(temp.path(), locks, bad, json::object()), backup_read(temp.path(), bad), backup_delete(temp.path(), bad)}) {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, "Invalid backup id.");
    }
    // The data folder stays empty.
    EXPECT_TRUE(folder_names(temp.path()).empty());
}

TEST(BackupWrite, StoresTheObjectSortedAndReadsItBack) {
    TempFolder temp;
    BackupLocks locks;
    json backup = json::parse(R"({"text": "caf\u00e9\n", "path": "src/a.txt", "format": {"eol": "lf", "bom": false}})");
    auto written = write(temp.path(), locks, id_a, backup);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_TRUE(written->is_null());

    auto file = temp / "backup" / (std::string(id_a) + ".json");
    EXPECT_EQ(read_text(file),
              "{\n  \"format\": {\n    \"bom\": false,\n    \"eol\": \"lf\"\n  },\n  \"path\": \"src/a.txt\",\n"
              "  \"text\": \"caf\xC3\xA9\\n\"\n}");
    // The backup folder is created with owner-only permissions.
    EXPECT_EQ((fs::status(temp / "backup").permissions() & fs::perms::all), fs::perms::owner_all);

    // A second write replaces the first whole and leaves no temporary file.
    ASSERT_TRUE(write(temp.path(), locks, id_a, json{{"text", "v2"}}));
    EXPECT_EQ(folder_names(temp / "backup"), std::vector<std::string>{std::string(id_a) + ".json"});
    auto read = backup_read(temp.path(), id_a);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (json{{"text", "v2"}}));
}

TEST(BackupWrite, IdLetterCaseNamesADifferentFile) {
    TempFolder temp;
    BackupLocks locks;
    ASSERT_TRUE(write(temp.path(), locks, id_upper, json{{"n", 1}}));
    EXPECT_EQ(folder_names(temp / "backup"), std::vector<std::string>{std::string(id_upper) + ".json"});
    auto lower = backup_read(temp.path(), id_a);
    ASSERT_TRUE(lower);
    // The lower-case id names a file that does not exist, so reading it answers null.
    EXPECT_TRUE(lower->is_null());

    // Keeping the lower-case id does not protect the upper-case file.
    auto pruned = backup_prune(temp.path(), {id_a});
    ASSERT_TRUE(pruned);
    EXPECT_EQ(*pruned, 1);
}

TEST(BackupWrite, RejectsAnythingButAnObject) {
    TempFolder temp;
    BackupLocks locks;
    // Nested one level deeper than the store reader takes: the backup could never be read back.
    json deep = json::object();
    // Wrapping the empty object json_max_depth times gives json_max_depth + 1 levels.
    for (std::size_t level = 1; level <= json_max_depth; ++level) deep = json{{"a", std::move(deep)}};
    for (const json& value : {json::array({1, 2}), json("text"), json(nullptr), json(42), json(true), deep}) {
        auto written = write(temp.path(), locks, id_a, value);
        ASSERT_FALSE(written) << value.is_object();
        EXPECT_EQ(written.error().message, "Backup rejected (not an object or too large).");
    }
    // A rejected backup does not even create the backup folder.
    EXPECT_FALSE(fs::exists(temp / "backup"));
}

TEST(BackupWrite, SizeLimitIsOnTheCompactTextInclusive) {
    TempFolder temp;
    BackupLocks locks;
    // {"t":"..."} is eight bytes around the text, so the compact form is exactly at the limit.
    ASSERT_EQ(backup_max_bytes, 62'914'560u);
    // Two braces, the quoted key (3 bytes), the colon and two quotes make 8 bytes, so the compact
    // text is exactly backup_max_bytes.
    json backup = {{"t", std::string(backup_max_bytes - 8, 'x')}};
    auto at_limit = write(temp.path(), locks, id_a, backup);
    ASSERT_TRUE(at_limit) << at_limit.error().message;
    // The stored form adds "\n  ", the blank after the colon and the final line break.
    EXPECT_EQ(fs::file_size(temp / "backup" / (std::string(id_a) + ".json")), 62'914'560u + 5);

    // One more byte puts the compact text one byte over the limit.
    backup["t"].get_ref<std::string&>().push_back('x');
    auto above = write(temp.path(), locks, id_b, backup);
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error().message, "Backup rejected (not an object or too large).");
    EXPECT_FALSE(fs::exists(temp / "backup" / (std::string(id_b) + ".json")));
}

TEST(BackupWrite, FailureKeepsThePreviousBackupAndNoTemporary) {
    TempFolder temp;
    BackupLocks locks;
    // A non-empty folder where the backup file belongs: the final rename can't replace it.
    write_text(temp / "backup" / (std::string(id_a) + ".json") / "inside", "x");
    auto blocked = write(temp.path(), locks, id_a, json::object());
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message.starts_with("Unsaved Backup failed: ")) << blocked.error().message;
    // The message carries the OS error code.
    EXPECT_NE(blocked.error().message.find("(os error "), std::string::npos) << blocked.error().message;
    // The blocking folder is untouched, and no temporary file is left.
    EXPECT_EQ(folder_names(temp / "backup"), std::vector<std::string>{std::string(id_a) + ".json"});

    // A file where the backup folder belongs.
    TempFolder other;
    write_text(other / "backup", "not a folder");
    auto no_folder = write(other.path(), locks, id_a, json::object());
    ASSERT_FALSE(no_folder);
    // The folder-creation failure gives the system's own text for ENOTDIR after the prefix.
    EXPECT_EQ(no_folder.error().message, "Unsaved Backup failed: " + system_error_text(ENOTDIR));
}

TEST(BackupWrite, AnOlderWriteNeverReplacesANewerOne) {
    TempFolder temp;
    BackupLocks locks;
    // Tickets are reserved in this order: id_a, then id_b, then id_a again.
    auto older = locks.reserve(id_a);
    auto other_id = locks.reserve(id_b);
    auto newer = locks.reserve(id_a);

    // The newer text finishes first; the older one arriving late must not undo it.
    ASSERT_TRUE(backup_write(temp.path(), newer, json{{"text", "new"}}));
    // The late older write answers success with null but does not replace the newer file.
    auto late = backup_write(temp.path(), older, json{{"text", "old"}});
    ASSERT_TRUE(late) << late.error().message;
    EXPECT_TRUE(late->is_null());
    EXPECT_EQ(*backup_read(temp.path(), id_a), (json{{"text", "new"}}));

    // Another id is in a line of its own: its earlier ticket still writes.
    ASSERT_TRUE(backup_write(temp.path(), other_id, json{{"text", "b"}}));
    EXPECT_EQ(*backup_read(temp.path(), id_b), (json{{"text", "b"}}));
}

TEST(BackupWrite, ConcurrentWritesOfOneIdEndWithTheNewest) {
    TempFolder temp;
    BackupLocks locks;
    constexpr int writers = 8;
    std::vector<BackupTicket> tickets;
    // All tickets are reserved in order before any thread starts, so ticket i is newer than every
    // ticket below it.
    for (int i = 0; i < writers; ++i) tickets.push_back(locks.reserve(id_a));

    std::latch start(writers);
    std::vector<Result<json>> answers(writers);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < writers; ++i) {
            threads.emplace_back([&, i] {
                // A 64 KiB text per writer, so the writes take long enough to overlap once the
                // latch releases them all together.
                json backup = {{"n", i}, {"text", std::string(64 * 1024, static_cast<char>('a' + i))}};
                start.arrive_and_wait();
                answers[static_cast<std::size_t>(i)] = backup_write(temp.path(), tickets[static_cast<std::size_t>(i)], backup);
            });
        }
    }
    for (const auto& answer : answers) EXPECT_TRUE(answer) << answer.error().message;
    auto stored = backup_read(temp.path(), id_a);
    ASSERT_TRUE(stored);
    // Whatever order the threads finish in, the stored backup comes from the last ticket, so n is
    // writers - 1, which is 7.
    EXPECT_EQ((*stored)["n"], writers - 1);
    // No temporary file outlives the concurrent writes.
    EXPECT_EQ(folder_names(temp / "backup"), std::vector<std::string>{std::string(id_a) + ".json"});
}

TEST(BackupRead, AnswersNullOrTheStoredValueUnchanged) {
    TempFolder temp;
    auto file = [&](const char* id) { return temp / "backup" / (std::string(id) + ".json"); };
    struct Case {
        const char* name;
        std::string content;
        json expected;
    };
    // Read returns any stored JSON as it is, even values that are not objects.
    const std::vector<Case> cases = {
        {"stored null", "null", nullptr},
        {"stored array", "[1, \"two\"]", json::array({1, "two"})},
        {"stored string", "\"text\"", "text"},
    };
    for (const auto& c : cases) {
        write_text(file(id_a), c.content);
        auto read = backup_read(temp.path(), id_a);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(*read, c.expected) << c.name;
    }

    auto never = backup_read(temp.path(), id_b);
    ASSERT_TRUE(never);
    EXPECT_TRUE(never->is_null());

    // A folder where the backup file belongs reads as null instead of failing.
    fs::create_directories(file(id_upper));
    auto folder = backup_read(temp.path(), id_upper);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_null());
}

TEST(BackupRead, SetsAsideAnUnparsableBackup) {
    TempFolder temp;
    write_text(temp / "backup" / (std::string(id_a) + ".json"), "{\"text\": ");
    auto read = backup_read(temp.path(), id_a);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->is_null());
    auto names = folder_names(temp / "backup");
    ASSERT_EQ(names.size(), 1u);
    // The unparsable file is renamed to the id followed by ".corrupt-", keeping the ".json"
    // ending, and the read answers null.
    EXPECT_TRUE(names[0].starts_with(std::string(id_a) + ".corrupt-")) << names[0];
    EXPECT_TRUE(names[0].ends_with(".json")) << names[0];
}

TEST(BackupDelete, RemovesTheFileAndTakesAMissingOneAsDone) {
    TempFolder temp;
    BackupLocks locks;
    ASSERT_TRUE(write(temp.path(), locks, id_a, json::object()));
    // The second round finds no file, and it still succeeds.
    for (int round = 0; round < 2; ++round) {
        auto deleted = backup_delete(temp.path(), id_a);
        ASSERT_TRUE(deleted) << "round " << round << ": " << deleted.error().message;
        EXPECT_TRUE(deleted->is_null());
    }
    EXPECT_TRUE(folder_names(temp / "backup").empty());

    auto never_written = backup_delete(temp.path(), id_b);
    EXPECT_TRUE(never_written);

    // Any other failure is the system's error text alone.
    fs::create_directories(temp / "backup" / (std::string(id_b) + ".json"));
    auto folder = backup_delete(temp.path(), id_b);
    ASSERT_FALSE(folder);
    // Unlike write errors, a delete error has no prefix in front of the system text.
    EXPECT_EQ(folder.error().message, system_error_text(EISDIR));
}

TEST(BackupPrune, DeletesEveryJsonFileNotKept) {
    TempFolder temp;
    auto backup = temp / "backup";
    const std::string kept_name = std::string(id_a) + ".json";
    // Each of these names ends in ".json" with a stem the keep list does not match, including the
    // empty stem of ".json".
    const std::vector<std::string> deleted = {
        std::string(id_b) + ".json",
        ".json",
        // Two ill-formed bytes are two U+FFFD, which the keep list does not name.
        "\xFE\xFF.json",
    };
    const std::vector<std::string> left = {
        kept_name,
        // Set aside as unreadable: the only copy of what was typed.
        std::string(id_b) + ".corrupt-20240102-030405.json",
        std::string(id_a) + ".corrupt-20240102-030405-2.json",
        "notes.json",
        // Its text form is U+FFFD followed by ".json", which the keep list names.
        "\xFF.json",
        "." + std::string(id_b) + ".json.0123456789abcdef0123456789abcdef.tmp",
        "readme.txt",
        "UPPER.JSON",
        "json",
    };
    for (const auto& name : deleted) write_text(backup / name, "{}");
    for (const auto& name : left) write_text(backup / name, "{}");
    // A folder whose name ends in ".json" can't be deleted as a file.
    write_text(backup / "folder.json" / "inside", "x");
    // The prune that fails on folder.json is logged under this text, not returned as an error.
    const std::string failure = "backup prune failed: " + system_error_text(EISDIR);
    const auto failures_before = log_lines_containing(failure).size();

    // The keep list holds stems without ".json", compared after ill-formed bytes in file names
    // become U+FFFD.
    auto pruned = backup_prune(temp.path(), {id_a, "notes", "\xEF\xBF\xBD"});
    ASSERT_TRUE(pruned);
    // The count is files actually deleted, here 3; the folder that could not be deleted is not
    // counted.
    EXPECT_EQ(*pruned, deleted.size());

    auto expected = left;
    expected.push_back("folder.json");
    std::ranges::sort(expected);
    EXPECT_EQ(folder_names(backup), expected);
    // Exactly one failure line is added to the log, the one for folder.json.
    EXPECT_EQ(log_lines_containing(failure).size(), failures_before + 1);
}

TEST(BackupPrune, EmptyKeepListDeletesAllBackups) {
    TempFolder temp;
    BackupLocks locks;
    ASSERT_TRUE(write(temp.path(), locks, id_a, json::object()));
    ASSERT_TRUE(write(temp.path(), locks, id_b, json::object()));
    auto pruned = backup_prune(temp.path(), {});
    ASSERT_TRUE(pruned);
    // Both written backups are deleted when the keep list is empty.
    EXPECT_EQ(*pruned, 2);
    EXPECT_TRUE(folder_names(temp / "backup").empty());
}

TEST(BackupPrune, NothingToPruneAnswersZero) {
    TempFolder temp;
    // No backup folder yet, and a file where the folder belongs: neither can be listed.
    auto before_any = backup_prune(temp.path(), {});
    ASSERT_TRUE(before_any);
    EXPECT_EQ(*before_any, 0);

    write_text(temp / "backup", "{}");
    auto not_a_folder = backup_prune(temp.path(), {});
    ASSERT_TRUE(not_a_folder);
    EXPECT_EQ(*not_a_folder, 0);
    // The file standing where the folder belongs is left in place.
    EXPECT_TRUE(fs::exists(temp / "backup"));
}

}  // namespace
}  // namespace quorvane
