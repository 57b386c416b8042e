/*
 * Tests the store files that hold records. write_store_atomic writes indented JSON to a temporary
 * file that is then renamed over the target. read_store parses a file with a record reader and
 * falls back to a given default. A file that parses badly is moved aside under a stamped corrupt
 * name and logged, while one that cannot be read at all is left in place, and StoreOutcome tells
 * which happened. read_counter serves as a small record type, and a forked writer killed at random
 * shows that a reader only ever sees the whole old or new file.
 */
#include "base/store.hpp"

#include <csignal>
#include <functional>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/json_fields.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::TempFolder;
using testing::folder_names;
using testing::log_lines_containing;
using testing::read_text;
using testing::write_text;

// A record type of the tests' own: an object that must hold an unsigned "n".
Result<int> read_counter(const json& value) {
    // Any failure of the field, such as absent, negative, fractional or too large, becomes a
    // record failure, which read_store answers by setting the file aside.
    auto n = fields::required_unsigned(value, "n", 1000);
    if (!n) return fail(n.error());
    return static_cast<int>(*n);
}

TEST(StoreWrite, WrittenFormIsPrettyWithoutFinalLineFeed) {
    TempFolder temp;
    // ordered_json keeps insertion order, so b, a, c are written in that order, with two-space
    // indents, escaped quote and line feed, raw UTF-8 bytes, and empty containers as [] and {}.
    ordered_json record;
    record["b"] = "caf\xC3\xA9 \"q\"\n";
    record["a"] = ordered_json::array();
    record["c"] = {{"x", 1}, {"e", json::object()}};
    ASSERT_TRUE(write_store_atomic(temp / "r.json", record));
    EXPECT_EQ(read_text(temp / "r.json"),
              "{\n  \"b\": \"caf\xC3\xA9 \\\"q\\\"\\n\",\n  \"a\": [],\n  \"c\": {\n    \"x\": 1,\n    \"e\": {}\n  }\n}");

    // A value of unknown shape is written with its keys in ascending byte order.
    ASSERT_TRUE(write_store_atomic(temp / "v.json", json::parse(R"({"b": 1, "a": {"\u00e9": 1, "z": 2}})")));
    // For example, z is byte 0x7A and the other key begins with byte 0xC3, so z comes first.
    EXPECT_EQ(read_text(temp / "v.json"), "{\n  \"a\": {\n    \"z\": 2,\n    \"\xC3\xA9\": 1\n  },\n  \"b\": 1\n}");
}

TEST(StoreWrite, CreatesTheFolderAndLeavesNoTemporaryFile) {
    TempFolder temp;
    auto file = temp / "new" / "data" / "settings.json";
    ASSERT_TRUE(write_store_atomic(file, json::object()));
    // Only the target remains in the new folder, so the temporary used for the write was renamed
    // onto it.
    EXPECT_EQ(folder_names(file.parent_path()), std::vector<std::string>{"settings.json"});
    // The new file gets owner read and write and nothing for group or others.
    EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::all), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(StoreWrite, FailuresLeaveTheOldFileAndNoTemporary) {
    TempFolder temp;
    // The target is a non-empty folder: the final rename fails.
    write_text(temp / "store.json" / "inside", "x");
    auto written = write_store_atomic(temp / "store.json", json::object());
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().code, 0);
    EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{"store.json"});

    // A bare file name has no parent folder to hold the temporary, so the write is refused with
    // this message.
    auto no_folder = write_store_atomic(std::filesystem::path("store.json"), json::object());
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().message, "store path has no folder");

    // A string holding bytes that are not UTF-8 cannot be serialised, so nothing appears at the
    // target.
    auto bad_text = write_store_atomic(temp / "x.json", json("\xFF"));
    ASSERT_FALSE(bad_text);
    EXPECT_FALSE(std::filesystem::exists(temp / "x.json"));
}

TEST(StoreRead, MissingFileIsTheDefaultSilently) {
    TempFolder temp;
    // A missing file yields the given default, outcome missing and no set-aside path.
    auto read = read_store<int>(temp / "none.json", 7, read_counter);
    EXPECT_EQ(read.value, 7);
    EXPECT_EQ(read.outcome, StoreOutcome::missing);
    EXPECT_FALSE(read.set_aside);
}

TEST(StoreRead, UnparsableFilesAreSetAside) {
    // The cases fail at different stages: trailing text, a duplicate key, bad bytes, or a value
    // read_counter rejects. All of them end the same way.
    const std::string cases[] = {"", "{\"n\": 1} x", "{\"n\": 1, \"n\": 2}", "{\"n\": -1}", "{\"n\": 1.0}", "[1]", "\"\xFF\"",
                                 "{\"n\": 99999999999999999999999}"};
    for (const auto& content : cases) {
        // Each case gets a fresh folder, so the single name left must be the set-aside copy.
        TempFolder temp;
        write_text(temp / "counter.json", content);
        auto read = read_store<int>(temp / "counter.json", 7, read_counter);
        EXPECT_EQ(read.value, 7) << content;
        EXPECT_EQ(read.outcome, StoreOutcome::set_aside) << content;
        ASSERT_TRUE(read.set_aside);
        auto names = folder_names(temp.path());
        ASSERT_EQ(names.size(), 1u) << content;
        EXPECT_EQ(read.set_aside->filename().string(), names[0]);
        // The copy keeps the stem and extension and inserts .corrupt- with an eight-digit and a
        // six-digit stamp between them.
        EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(counter\.corrupt-\d{8}-\d{6}\.json)"))) << names[0];
        EXPECT_EQ(read_text(*read.set_aside), content) << "the content is kept whole";
        // Exactly one log line names this case's original path, and each folder's path differs, so
        // earlier cases cannot be counted.
        auto lines = log_lines_containing(fmt::format("store file {} unreadable (", (temp / "counter.json").string()));
        EXPECT_EQ(lines.size(), 1u) << content;
    }
}

TEST(StoreRead, SecondSetAsideInTheSameSecondKeepsTheFirst) {
    TempFolder temp;
    write_text(temp / "s.json", "first");
    auto first = read_store<int>(temp / "s.json", 0, read_counter);
    write_text(temp / "s.json", "second");
    // Both reads usually fall in the same second, so the stamped names would collide; the second
    // copy must get a name of its own rather than overwrite the first.
    auto second = read_store<int>(temp / "s.json", 0, read_counter);
    ASSERT_TRUE(first.set_aside && second.set_aside);
    EXPECT_NE(*first.set_aside, *second.set_aside);
    EXPECT_EQ(read_text(*first.set_aside), "first");
    EXPECT_EQ(read_text(*second.set_aside), "second");
}

// What can't be read as a store file stays where it is, and the read does not wait on it: a
// pipe in the store's place would otherwise hold the start-up (and the single-instance lock).
TEST(StoreRead, UnreadableFilesStayAndAreLogged) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
    };
    // Each entry cannot be read as a store file, for a different reason: for the pipe, the read
    // must return without any writer appearing, and the logged reason is its file type.
    const Case cases[] = {
        {"a folder", [](const auto& file) { std::filesystem::create_directories(file); }, "Is a directory (os error 21)"},
        {"a pipe nobody writes to", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {"a file larger than any the program writes",
         [](const auto& file) {
             write_text(file, "{}");
             std::filesystem::resize_file(file, store_read_limit_bytes + 1);  // sparse: no real disk use
         },
         "larger than 268435456 bytes"},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        const auto file = temp / "settings.json";
        c.make(file);
        auto read = read_store<int>(file, 7, read_counter);
        EXPECT_EQ(read.value, 7) << c.what;
        EXPECT_EQ(read.outcome, StoreOutcome::read_failed) << c.what;
        // store_kept_unread is true for this outcome, telling the caller the file was left as it
        // was.
        EXPECT_TRUE(store_kept_unread(read.outcome)) << c.what;
        // symlink_status checks that the entry itself is still there, without following it or
        // needing it to be a regular file.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file))) << c.what;
        EXPECT_EQ(log_lines_containing(fmt::format("store read failed for {}: {}", file.string(), c.reason)).size(), 1u) << c.what;
    }
}

TEST(StoreRead, FailedSetAsideIsReportedAsSuch) {
    TempFolder temp;
    ::chmod(temp.path().c_str(), 0755);
    write_text(temp / "sub" / "bad.json", "garbage");
    // The folder is made traversable first, and the read runs under run_unprivileged, since as
    // root the folder's mode would not stop the move.
    int code = testing::run_unprivileged(temp.path(), [&] {
        ::chmod((temp / "sub").c_str(), 0500);
        // With sub set to 0500, the file can still be read but not renamed out of the folder, so
        // the set-aside fails and the file stays.
        auto read = read_store<int>(temp / "sub" / "bad.json", 7, read_counter);
        bool ok = read.outcome == StoreOutcome::set_aside_failed && store_kept_unread(read.outcome) && read.value == 7 &&
                  std::filesystem::exists(temp / "sub" / "bad.json");
        return ok ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST(StoreRead, ValueOfUnknownShapeRoundTrips) {
    TempFolder temp;
    auto value = json::parse(R"({"b": [1, {"y": null}], "a": "\u00e9"})");
    ASSERT_TRUE(write_store_atomic(temp / "session.json", value));
    auto read = read_store_value(temp / "session.json");
    EXPECT_EQ(read.outcome, StoreOutcome::loaded);
    EXPECT_EQ(read.value, value);
    // A missing file gives a null value.
    EXPECT_TRUE(read_store_value(temp / "none.json").value.is_null());
}

// A writer killed at any moment leaves the old or the new file, never a torn one.
TEST(StoreWrite, KilledWriterNeverTearsTheFile) {
    TempFolder temp;
    auto file = temp / "store.json";
    // Large values make each write last long enough that a kill at a random delay can land in the
    // middle of one.
    const json old_value = {{"text", std::string(200'000, 'o')}};
    const json new_value = {{"text", std::string(300'000, 'n')}};
    ASSERT_TRUE(write_store_atomic(file, old_value));

    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        pid_t writer = ::fork();
        // The child alternates the two values until it is killed, so a kill can fall in any step
        // of either write.
        if (writer == 0) {
            for (;;) {
                (void)write_store_atomic(file, new_value);
                (void)write_store_atomic(file, old_value);
            }
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 20'000)(random));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        // After each kill the store must still load, and it must equal one of the two values.
        auto read = read_store_value(file);
        ASSERT_EQ(read.outcome, StoreOutcome::loaded) << "round " << round;
        EXPECT_TRUE(read.value == old_value || read.value == new_value) << "round " << round;
    }
    // A killed writer may leave its temporary file; it follows the template and is never the store.
    const std::regex temporary(R"(\.store\.json\.[0-9a-f]{32}\.tmp)");
    for (const auto& name : folder_names(temp.path())) {
        if (name == "store.json") continue;
        EXPECT_TRUE(std::regex_match(name, temporary)) << name;
    }
}

}  // namespace
}  // namespace quorvane
