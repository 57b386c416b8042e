/*
 * Checks the directory listing: the exclusion matcher, the hidden-name rule and list_dir itself.
 * The list_dir tests cover ordering, filtering, link marking, name repair, errors, ties,
 * concurrent change and unsearchable folders. Each test builds its own tree in a TempFolder and
 * calls list_dir with a WorkfolderRef that carries the exclude patterns and the show_hidden
 * switch. The helpers names_of and described turn the returned FsEntry list into strings, so that
 * a whole listing can be compared at once and a failure prints every entry.
 */
#include "files/listing.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "files/natural_order.hpp"
#include "platform/fs.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_text;

// A pattern must cover the whole name, so "*.log" fails on "server.log.txt" because ".txt" is left
// over. Only the name is lower-cased before matching, which is why "Server.LOG" is excluded.
TEST(ExcludePatterns, MatchWholeNamesWithoutCase) {
    struct Case {
        std::vector<std::string> patterns;  // as a WorkfolderRef holds them: lower-cased
        std::string name;
        bool excluded;
    };
    const Case cases[] = {
        {{"*.log"}, "Server.LOG", true},
        {{"*.log"}, "server.log.txt", false},
        {{"node_*"}, "node_modules", true},
        {{"a?c"}, "abc", true},
        {{"a?c"}, "ac", false},
        {{"a?c"}, "abbc", false},
        {{"*"}, "anything at all", true},
        {{"**"}, "x", true},
        {{"a*"}, "a", true},
        {{"a*b*c"}, "aXbYbZc", true},
        {{"a*b*c"}, "abcb", false},
        {{"*ab"}, "aab", true},
        // Names, never paths.
        {{"src/*"}, "src", false},
        {{"*/x"}, "x", false},
        // The first pattern that matches decides; none matches nothing.
        {{"readme.md", "*.tmp"}, "Backup.TMP", true},
        {{}, "a", false},
        // "?" stands for one character, not one byte.
        {{"?.txt"}, "é.txt", true},
        {{"??.txt"}, "é.txt", false},
        // The name is lower-cased in full: a final capital sigma becomes "ς".
        {{"σας"}, "ΣΑΣ", true},
        // A name may hold "*" and "?" on Linux; in the pattern they stay wildcards.
        {{"*x"}, "*ax", true},
        {{"?"}, "*", true},
        {{"a?"}, "a?b", false},
    };
    // Each case builds a fresh ExcludePatterns, and the failure message joins the patterns with
    // commas and adds the name, so the broken case can be found.
    for (const auto& c : cases) {
        EXPECT_EQ(ExcludePatterns(c.patterns).matches(c.name), c.excluded) << fmt::format("{} on {}", fmt::join(c.patterns, ","), c.name);
    }
}

// A leading dot hides a name, and so does "node_modules" in any case. It must be the whole name,
// though: "node_modules2" and "node-modules" stay visible. A dot in the middle or at the end does
// not hide a name.
TEST(HiddenNames, DotNamesAndNodeModules) {
    struct Case {
        const char* name;
        bool hidden;
    };
    const Case cases[] = {
        {".git", true},         {".env.local", true},    {"node_modules", true}, {"NODE_MODULES", true},
        {"Node_Modules", true}, {"node_modules2", false}, {"node-modules", false}, {"a.b", false},
        {"file.", false},       {"x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_hidden_name(c.name), c.hidden) << c.name;
}

std::vector<std::string> names_of(const std::vector<FsEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
}

// The flags follow the name in the fixed order dir, link, dimmed, so a link to a folder reads
// "to-sub dir link" and a plain file is just its name.
std::string describe(const FsEntry& entry) {
    return fmt::format("{}{}{}{}", entry.name, entry.dir ? " dir" : "", entry.link ? " link" : "", entry.dimmed ? " dimmed" : "");
}

std::vector<std::string> described(const std::vector<FsEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(describe(entry));
    return out;
}

// Folders come before all files. Within each group, case is ignored and digit runs compare as
// numbers. So "Sub9" comes before "sub10", "file2.txt" before "file10.txt", and "a.txt" before "B"
// because "a" sorts before "b" once lower-cased.
TEST(ListDir, FoldersFirstThenNaturalOrder) {
    TempFolder temp;
    for (const char* folder : {"sub10", "Sub9", "a"}) fs::create_directory(temp / folder);
    for (const char* file : {"file10.txt", "file2.txt", "B", "a.txt", "c"}) write_text(temp / file, "");
    auto listed = list_dir(temp.path(), WorkfolderRef{});
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"a", "Sub9", "sub10", "a.txt", "B", "c", "file2.txt", "file10.txt"}));
}

TEST(ListDir, EmptyFolderGivesNoEntries) {
    TempFolder temp;
    auto listed = list_dir(temp.path(), WorkfolderRef{});
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_TRUE(listed->empty());
}

// The "*.log" pattern drops both log files whatever show_hidden says. ".git" and "NODE_MODULES"
// are dropped when hidden names are off and listed as dimmed folders when they are on.
TEST(ListDir, ExcludeListAndHiddenEntries) {
    TempFolder temp;
    fs::create_directory(temp / ".git");
    fs::create_directory(temp / "NODE_MODULES");
    write_text(temp / "debug.log", "");
    write_text(temp / ".env.log", "");  // hidden and excluded: out either way
    write_text(temp / "main.c", "");
    struct Case {
        bool show_hidden;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {false, {"main.c"}},
        {true, {".git dir dimmed", "NODE_MODULES dir dimmed", "main.c"}},
    };
    for (const auto& c : cases) {
        // The folder is passed to list_dir separately, so the ref's path is left empty, and the
        // exclude pattern is given already lower-cased.
        auto listed = list_dir(temp.path(), WorkfolderRef{.path = {}, .exclude = {"*.log"}, .show_hidden = c.show_hidden});
        ASSERT_TRUE(listed) << listed.error().message;
        EXPECT_EQ(described(*listed), c.expected) << "showHidden " << c.show_hidden;
    }
}

// Links that reach a folder count as folders even through a chain ("to-to-sub") or when they leave
// the temp folder, and they carry both dir and link. Dangling links, self-looping links and file
// links are marked link only and sort among the files.
TEST(ListDir, LinksAreMarkedAndFolderLinksCountAsFolders) {
    TempFolder temp;
    fs::create_directories(temp / "sub");
    fs::create_directories(temp.path().parent_path() / "listing-outside");
    write_text(temp / "file.txt", "");
    fs::create_directory_symlink("sub", temp / "to-sub");
    fs::create_directory_symlink("to-sub", temp / "to-to-sub");
    fs::create_directory_symlink("../listing-outside", temp / "to-outside");
    fs::create_symlink("file.txt", temp / "to-file");
    fs::create_symlink("missing", temp / "dangling");
    fs::create_symlink("loop", temp / "loop");
    auto listed = list_dir(temp.path(), WorkfolderRef{});
    // The outside folder sits next to the temp folder, so it is removed before any ASSERT can
    // return early and leave it behind.
    fs::remove(temp.path().parent_path() / "listing-outside");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(described(*listed), (std::vector<std::string>{"sub dir", "to-outside dir link", "to-sub dir link", "to-to-sub dir link",
                                                             "dangling link", "file.txt", "loop link", "to-file link"}));
}

// The byte 0xFF cannot start a UTF-8 sequence, so the listed name shows it as U+FFFD while the
// file on disk keeps the raw byte.
TEST(ListDir, NamesThatAreNotUtf8AreShownWithReplacement) {
    TempFolder temp;
    write_text(temp / "bad\xFFname", "");
    auto listed = list_dir(temp.path(), WorkfolderRef{});
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(names_of(*listed), std::vector<std::string>{"bad\uFFFDname"});
}

// Listing a regular file fails, and the message carries the operating system's text and number for
// ENOTDIR.
TEST(ListDir, AFileIsNoFolder) {
    TempFolder temp;
    write_text(temp / "file.txt", "");
    auto listed = list_dir(temp / "file.txt", WorkfolderRef{});
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, "Not a directory (os error 20)");
}

// Names the order cannot tell apart stay in the order the system listed them.
TEST(ListDir, EqualNamesKeepTheSystemsOrder) {
    TempFolder temp;
    // The names alternate the case of the first letter and grow the zeros: zeros=0 gives "n1", 1
    // gives "N01", 3 gives "N0001". Case and leading zeros are both ignored, so all 40 names
    // compare equal and only a stable sort keeps list_folder_entries' order.
    for (int zeros = 0; zeros < 40; ++zeros) write_text(temp / fmt::format("{}{}1", zeros % 2 ? "N" : "n", std::string(zeros, '0')), "");
    auto read = list_folder_entries(temp.path());
    ASSERT_TRUE(read) << read.error().message;
    std::vector<std::string> system_order;
    for (const auto& entry : *read) system_order.push_back(entry.name);
    auto listed = list_dir(temp.path(), WorkfolderRef{});
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(names_of(*listed), system_order);
}

// Files come and go while the folder is listed: one that is gone by the time it is looked at is
// left out, and the listing itself never fails for it.
TEST(ListDir, EntriesThatVanishMeanwhileAreLeftOut) {
    TempFolder temp;
    for (int i = 0; i < 20; ++i) write_text(temp / fmt::format("stable{}", i), "");
    // The flag is atomic because the churn thread reads it while the main thread sets it.
    std::atomic<bool> done = false;
    std::thread churn([&] {
        for (int round = 0; !done; ++round) {
            for (int i = 0; i < 50; ++i) write_text(temp / fmt::format("churn{}", i), "");
            for (int i = 0; i < 50; ++i) fs::remove(temp / fmt::format("churn{}", i));
        }
    });
    int failures = 0;
    // At most 500 listings are run, stopping at the first failed one so a single error is not
    // reported hundreds of times.
    for (int listing = 0; listing < 500 && failures == 0; ++listing) {
        auto listed = list_dir(temp.path(), WorkfolderRef{});
        if (!listed) {
            ++failures;
            ADD_FAILURE() << listed.error().message;
            continue;
        }
        const auto names = names_of(*listed);
        // The churn files may or may not be seen in a given listing, so only the 20 stable names
        // are counted.
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& name) { return name.starts_with("stable"); }), 20);
    }
    // The flag is set before join, or the churn loop would never end and join would block.
    done = true;
    churn.join();
}

// As root every folder can be searched, so the check runs as nobody: a folder that may be read
// but not searched still lists what it holds, since the folder itself says what each entry is.
TEST(ListDir, AFolderThatCannotBeSearchedStillListsItsEntries) {
    TempFolder temp;
    ::chmod(temp.path().c_str(), 0755);
    // The files are written before privileges are dropped. The mode 0755 set just above lets the
    // unprivileged child enter the temp folder.
    write_text(temp / "locked" / "inside.txt", "");
    std::filesystem::create_directories(temp / "locked" / "sub");
    // The child's code tells what happened: 0 means a pass, 1 means the listing failed or the
    // count was wrong, 2 means the order or the kinds were wrong.
    int code = testing::run_unprivileged(temp.path(), [&] {
        ::chmod((temp / "locked").c_str(), 0444);
        // With mode 0444 the folder can be read but not searched, so entries cannot be looked up
        // by path. "sub" must still be reported as a folder and listed first.
        auto listed = list_dir(temp / "locked", WorkfolderRef{});
        if (!listed || listed->size() != 2) return 1;
        return (*listed)[0].name == "sub" && (*listed)[0].dir && (*listed)[1].name == "inside.txt" && !(*listed)[1].dir ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quorvane
