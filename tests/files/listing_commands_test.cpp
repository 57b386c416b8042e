/*
 * Tests the Workfolder commands that list, create and rename entries, each called through the
 * harness and checked by its outcome string: the JSON of an answer, or "error: " and the message.
 * Each test gets a fresh Harness built from a Seed, which lays out a Workfolder with hidden,
 * excluded and linked entries beside the data folder. The fixture's helpers wrap the fs_list,
 * fs_create and fs_rename calls for that one Workfolder. Tests that expect refusals take a
 * snapshot of the tree before and after, so a refusal that still changed something on disk fails.
 */
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/harness.hpp"
#include "support/outcome.hpp"
#include "support/seed.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::outcome;
using testing::read_text;
using testing::seed_data_folder;
using testing::workfolder_record;
using testing::write_text;

namespace fs = std::filesystem;

// The id the Seed records for the Workfolder and every helper sends; a call naming "other" matches
// no record and is answered "Workfolder not found."
const std::string workfolder_id = "0b6e4c1a-2f3d-4a5b-8c7d-9e0f1a2b3c4d";
// The one refusal shared by listing, creating and renaming whenever a path or link resolves
// outside the Workfolder.
const std::string outside_message = "The path is outside the Workfolder.";

// A Workfolder "work" beside the data folder, with a folder "outside" next to it:
//   work/file.txt  work/sub/inner.txt  work/sub/deeper/  work/.hidden  work/skip.LOG
//   work/in-link -> sub  work/out-link -> ../outside  work/dangling -> ../outside/none
struct Seed {
    // Stored with blanks around the pattern and with an empty entry; ListsAFolderWithItsRules
    // expects skip.LOG left out all the same.
    std::vector<std::string> exclude = {" *.LOG ", ""};
    // False leaves .hidden out of listings; ListingCommandsShowingHidden turns it on, and hidden
    // entries then come back dimmed.
    bool show_hidden = false;

    // Called by the Harness with the data folder's path; "work" and "outside" are made as its
    // siblings, so an escape through a link reaches a real folder with a real file.
    void operator()(const fs::path& data) const {
        const auto work = data.parent_path() / "work";
        fs::create_directories(work / "sub" / "deeper");
        write_text(work / "file.txt", "file");
        write_text(work / "sub" / "inner.txt", "inner");
        write_text(work / ".hidden", "");
        write_text(work / "skip.LOG", "");
        write_text(data.parent_path() / "outside" / "secret.txt", "secret");
        // The targets are relative and resolve from the link's own folder: in-link reaches
        // work/sub, out-link the sibling "outside", and dangling a file that is never made.
        fs::create_directory_symlink("sub", work / "in-link");
        fs::create_directory_symlink("../outside", work / "out-link");
        fs::create_symlink("../outside/none", work / "dangling");
        // The Workfolder's options go into its record; showHidden and exclude are the rules the
        // listing applies.
        seed_data_folder(data, {workfolder_record(workfolder_id, "Work", work, {{"exclude", exclude}, {"showHidden", show_hidden}})});
    }
};

// Everything under the Workfolder's parent (the Workfolder and the folder beside it) with each
// item's kind, link target and content, to show that a refused command changed nothing.
std::vector<std::string> snapshot(const fs::path& base) {
    std::vector<std::string> items;
    // The iterator does not follow links by default, so out-link's target is not walked twice and
    // appears only once, as outside/.
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
        const auto relative = entry.path().lexically_relative(base).string();
        // Skips the data folder the harness writes to, and with it any other top-level name that
        // begins with "data".
        if (relative.starts_with("data")) continue;
        // is_symlink is tested first because is_directory follows the link and would record
        // in-link as a plain folder.
        if (entry.is_symlink()) items.push_back(relative + " -> " + fs::read_symlink(entry.path()).string());
        else if (entry.is_directory()) items.push_back(relative + "/");
        else items.push_back(relative + " = " + read_text(entry.path()));
    }
    // Sorted so that the order in which the directory is read never makes two equal trees compare
    // unequal.
    std::sort(items.begin(), items.end());
    return items;
}

class ListingCommands : public ::testing::Test {
protected:
    // Defaults to the standard Seed; a subclass passes its own Seed to change the Workfolder's
    // options.
    explicit ListingCommands(Seed seed = {}) : h(seed) {}

    // Must name the same folder that Seed::operator() makes as the data folder's sibling.
    fs::path work() { return h.temp().path() / "work"; }
    fs::path outside() { return h.temp().path() / "outside"; }
    Result<ordered_json> list(const std::string& path) { return h.call("fs_list", {{"workfolderId", workfolder_id}, {"path", path}}); }
    Result<ordered_json> create(const std::string& parent, const std::string& name, bool dir) {
        return h.call("fs_create", {{"workfolderId", workfolder_id}, {"parent", parent}, {"name", name}, {"dir", dir}});
    }
    Result<ordered_json> rename(const std::string& path, const std::string& name) {
        return h.call("fs_rename", {{"workfolderId", workfolder_id}, {"path", path}, {"name", name}});
    }

    Harness h;
};

// Folders come first, then files; a link counts as a folder when it leads to one, so dangling is
// among the files, and out-link is listed although listing through it is refused.
TEST_F(ListingCommands, ListsAFolderWithItsRules) {
    // The Exclude List as stored, " *.LOG " and "", leaves out skip.LOG; .hidden is hidden.
    EXPECT_EQ(outcome(list("")),
              R"([{"name":"in-link","dir":true,"dimmed":false,"link":true},)"
              R"({"name":"out-link","dir":true,"dimmed":false,"link":true},)"
              R"({"name":"sub","dir":true,"dimmed":false,"link":false},)"
              R"({"name":"dangling","dir":false,"dimmed":false,"link":true},)"
              R"({"name":"file.txt","dir":false,"dimmed":false,"link":false}])");
    EXPECT_EQ(outcome(list("sub")), R"([{"name":"deeper","dir":true,"dimmed":false,"link":false},{"name":"inner.txt","dir":false,"dimmed":false,"link":false}])");
    // Listing through a link inside the Workfolder gives the same answer as listing its target.
    EXPECT_EQ(outcome(list("in-link")), outcome(list("sub")));
    EXPECT_EQ(outcome(list("sub/deeper")), "[]");
}

class ListingCommandsShowingHidden : public ListingCommands {
protected:
    // An empty Exclude List and showHidden make both skip.LOG and .hidden appear.
    ListingCommandsShowingHidden() : ListingCommands(Seed{.exclude = {}, .show_hidden = true}) {}
};

TEST_F(ListingCommandsShowingHidden, HiddenEntriesAreDimmed) {
    auto listed = list("");
    ASSERT_TRUE(listed) << listed.error().message;
    std::vector<std::string> dimmed, names;
    for (const auto& entry : *listed) {
        names.push_back(entry["name"]);
        // Only .hidden may come back dimmed; skip.LOG is shown and is not dimmed.
        if (entry["dimmed"]) dimmed.push_back(entry["name"]);
    }
    EXPECT_EQ(dimmed, std::vector<std::string>{".hidden"});
    EXPECT_NE(std::find(names.begin(), names.end(), "skip.LOG"), names.end());
}

TEST_F(ListingCommands, ListingRefusals) {
    struct Case {
        json args;
        std::string answer;
    };
    // The absolute path of the real sibling folder, used to show it is not reached.
    const std::string absolute = outside().string();
    // "sub/../sub" is refused as outside although it resolves back inside; a NUL in the path gives
    // "Not found" with the NUL kept in the message; a file gives the system's error 20 text.
    const Case cases[] = {
        {{{"workfolderId", "other"}, {"path", ""}}, "error: Workfolder not found."},
        {{{"workfolderId", workfolder_id}, {"path", ".."}}, "error: " + outside_message},
        {{{"workfolderId", workfolder_id}, {"path", "sub/../sub"}}, "error: " + outside_message},
        {{{"workfolderId", workfolder_id}, {"path", "out-link"}}, "error: " + outside_message},
        // An absolute path is read inside the Workfolder like any other.
        {{{"workfolderId", workfolder_id}, {"path", absolute}}, "error: Not found: " + absolute},
        {{{"workfolderId", workfolder_id}, {"path", "missing"}}, "error: Not found: missing"},
        {{{"workfolderId", workfolder_id}, {"path", "dangling"}}, "error: Not found: dangling"},
        {{{"workfolderId", workfolder_id}, {"path", std::string("sub\0/x", 6)}}, "error: Not found: " + std::string("sub\0/x", 6)},
        {{{"workfolderId", workfolder_id}, {"path", "file.txt"}}, "error: Not a directory (os error 20)"},
        {{{"workfolderId", workfolder_id}}, "error: Argument \"path\" of command fs_list could not be read: the key is missing."},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(h.call("fs_list", c.args)), c.answer) << c.args.dump();
}

// Many entries, made in a shuffled order, come back complete and in natural order. 20,000 rather
// than 100,000 keeps the making and removing of the files to a fraction of a second.
TEST_F(ListingCommands, ManyEntries) {
    // 20,000 files and 50 folders; the expected count, 20,050, is checked before any order.
    constexpr int files = 20'000, folders = 50;
    fs::create_directory(work() / "many");
    std::vector<int> order(files);
    for (int i = 0; i < files; ++i) order[static_cast<std::size_t>(i)] = i;
    // A fixed seed keeps the shuffle, and so any failure, the same from run to run.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) ASSERT_TRUE(create_user_file(work() / "many" / fmt::format("f{}.txt", i)));
    // Folders are made from D49 down to D0, so the order of making cannot line them up by itself.
    for (int i = folders - 1; i >= 0; --i) fs::create_directory(work() / "many" / fmt::format("D{}", i));

    auto listed = list("many");
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), static_cast<std::size_t>(files + folders));
    // The 50 folders come first, as D0 to D49; after them the files in numeric order, so f2 comes
    // before f10, which plain text order would reverse.
    for (int i = 0; i < folders; ++i) {
        const auto& entry = (*listed)[static_cast<std::size_t>(i)];
        ASSERT_EQ(entry["name"], fmt::format("D{}", i));
        ASSERT_TRUE(entry["dir"]);
    }
    for (int i = 0; i < files; ++i) ASSERT_EQ((*listed)[static_cast<std::size_t>(folders + i)]["name"], fmt::format("f{}.txt", i));
}

TEST_F(ListingCommands, CreatesFilesAndFolders) {
    struct Case {
        std::string parent, name;
        bool dir;
        std::string answer;
        fs::path made;
    };
    // The answer is the new entry's path relative to the Workfolder, with "./" and a trailing
    // slash dropped.
    const Case cases[] = {
        {"", "a.txt", false, "a.txt", "a.txt"},
        {"sub", "new", true, "sub/new", "sub/new"},
        {"./sub/deeper/", "x.md", false, "sub/deeper/x.md", "sub/deeper/x.md"},
        // The answer names the folder as it is on disk, not the link it was reached by.
        {"in-link", "via-link.txt", false, "sub/via-link.txt", "sub/via-link.txt"},
        // Letter case tells names apart on Linux: FILE.txt is another name than file.txt.
        {"", "FILE.txt", false, "FILE.txt", "FILE.txt"},
        {"", " leading blank", true, " leading blank", " leading blank"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(create(c.parent, c.name, c.dir)), json(c.answer).dump()) << c.parent << " " << c.name;
        const auto made = work() / c.made;
        // A new file has zero bytes and a new folder is empty; neither may be a link.
        EXPECT_TRUE(c.dir ? fs::is_directory(made) && fs::is_empty(made) : fs::is_regular_file(made) && fs::file_size(made) == 0) << made;
        EXPECT_FALSE(fs::is_symlink(made));
    }
    // The seeded file.txt keeps its content after the new FILE.txt is made beside it.
    EXPECT_EQ(read_text(work() / "file.txt"), "file");
}

TEST_F(ListingCommands, CreateRefusalsChangeNothing) {
    struct Case {
        std::string parent, name;
        bool dir;
        std::string answer;
    };
    const std::string too_long(400, 'x');  // 400 characters: the name rules refuse it
    std::string long_bytes;
    for (int i = 0; i < 200; ++i) long_bytes += "é";  // 200 characters but 400 bytes, more than Linux allows
    // Each refusal is checked by the exact message; "sub" is refused as taken whether a file or a
    // folder is asked for.
    const Case cases[] = {
        {"", "file.txt", false, "\"file.txt\" already exists."},
        {"", "sub", false, "\"sub\" already exists."},
        {"", "sub", true, "\"sub\" already exists."},
        {"", "in-link", true, "\"in-link\" already exists."},
        {"in-link", "inner.txt", false, "\"inner.txt\" already exists."},
        // A link at the name that leads out of the Workfolder or nowhere is never written through.
        {"", "out-link", true, outside_message},
        {"", "dangling", false, outside_message},
        {"", "a/b", false, "A name can't contain \"/\"."},
        {"", "a\\b", false, "A name can't contain \"\\\"."},
        {"", std::string("a\0b", 3), false, "A name can't contain control characters."},
        {"", "", true, "The name can't be empty."},
        {"", "..", true, "A name can't end with a dot or a space."},
        {"", too_long, false, "The name can have at most 255 characters."},
        {"", long_bytes, false, "File name too long (os error 36)"},
        {"file.txt", "x", false, "The target is not a folder."},
        {"missing", "x", true, "Not found: missing"},
        {"..", "x", false, outside_message},
        {"out-link", "x", false, outside_message},
        {outside().string(), "x", false, "Not found: " + outside().string()},
    };
    // One snapshot is taken for all the cases, so the first case that changes anything fails the
    // final comparison.
    const auto before = snapshot(h.temp().path());
    for (const auto& c : cases) EXPECT_EQ(outcome(create(c.parent, c.name, c.dir)), "error: " + c.answer) << c.parent << " " << c.name;
    EXPECT_EQ(outcome(h.call("fs_create", {{"workfolderId", "other"}, {"parent", ""}, {"name", "x"}, {"dir", false}})),
              "error: Workfolder not found.");
    // A non-boolean "dir" is refused while the arguments are read, before any name rule is
    // applied.
    EXPECT_EQ(outcome(h.call("fs_create", {{"workfolderId", workfolder_id}, {"parent", ""}, {"name", "x"}, {"dir", "yes"}})),
              "error: Argument \"dir\" of command fs_create could not be read: found a string, expected a boolean.");
    EXPECT_EQ(snapshot(h.temp().path()), before);
}

TEST_F(ListingCommands, RenamesInPlace) {
    EXPECT_EQ(outcome(rename("file.txt", "renamed.txt")), R"("renamed.txt")");
    EXPECT_EQ(read_text(work() / "renamed.txt"), "file");
    EXPECT_FALSE(fs::exists(work() / "file.txt"));

    // Only the letter case changes.
    EXPECT_EQ(outcome(rename("renamed.txt", "Renamed.txt")), R"("Renamed.txt")");
    EXPECT_EQ(read_text(work() / "Renamed.txt"), "file");
    EXPECT_FALSE(fs::exists(work() / "renamed.txt"));

    // The same name changes nothing.
    EXPECT_EQ(outcome(rename("Renamed.txt", "Renamed.txt")), R"("Renamed.txt")");
    EXPECT_EQ(read_text(work() / "Renamed.txt"), "file");

    // A folder keeps its content; reached through a link, the answer names it as it is on disk.
    EXPECT_EQ(outcome(rename("sub/deeper", "Deeper 2")), R"("sub/Deeper 2")");
    // The name reached through in-link comes back under sub, the folder on disk.
    EXPECT_EQ(outcome(rename("in-link/inner.txt", "in.txt")), R"("sub/in.txt")");
    // Renaming the folder after the two renames inside it moves both of their results with it.
    EXPECT_EQ(outcome(rename("sub", "moved")), R"("moved")");
    EXPECT_EQ(read_text(work() / "moved" / "in.txt"), "inner");
    EXPECT_TRUE(fs::is_directory(work() / "moved" / "Deeper 2"));
}

TEST_F(ListingCommands, RenamingALinkRenamesTheLinkItself) {
    EXPECT_EQ(outcome(rename("in-link", "other-link")), R"("other-link")");
    EXPECT_TRUE(fs::is_symlink(work() / "other-link"));
    EXPECT_EQ(fs::read_symlink(work() / "other-link"), fs::path("sub"));
    // symlink_status is used because exists follows the link and would look at sub instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work() / "in-link")));
    EXPECT_EQ(read_text(work() / "sub" / "inner.txt"), "inner");
}

TEST_F(ListingCommands, RenameRefusalsChangeNothing) {
    // Another file whose name differs only in letter case is never replaced.
    write_text(work() / "File.txt", "other");
    // A dangling link holds its name too.
    fs::create_symlink("nowhere", work() / "taken");
    std::string long_bytes;
    for (int i = 0; i < 200; ++i) long_bytes += "é";
    struct Case {
        std::string path, name, answer;
    };
    // "", "." and "/" all name the Workfolder itself; "../x" is refused by the slash rule;
    // "con.txt" is refused by the Windows rule, on Linux too.
    const Case cases[] = {
        {"", "x", "The Workfolder itself can't be renamed here."},
        {".", "x", "The Workfolder itself can't be renamed here."},
        {"/", "x", "The Workfolder itself can't be renamed here."},
        {"..", "x", outside_message},
        {"sub/..", "x", outside_message},
        {"out-link", "x", outside_message},
        {"out-link/secret.txt", "x", outside_message},
        {outside().string(), "x", "Not found: " + outside().string()},
        {"missing", "x", "Not found: missing"},
        {"file.txt", "File.txt", "\"File.txt\" already exists."},
        {"file.txt", "sub", "\"sub\" already exists."},
        {"sub", "file.txt", "\"file.txt\" already exists."},
        {"file.txt", "taken", "\"taken\" already exists."},
        {"file.txt", "a/b", "A name can't contain \"/\"."},
        {"file.txt", "../x", "A name can't contain \"/\"."},
        {"file.txt", std::string("a\0b", 3), "A name can't contain control characters."},
        {"file.txt", "", "The name can't be empty."},
        {"file.txt", "con.txt", "\"con\" is reserved by Windows."},
        {"file.txt", long_bytes, "File name too long (os error 36)"},
    };
    const auto before = snapshot(h.temp().path());
    for (const auto& c : cases) EXPECT_EQ(outcome(rename(c.path, c.name)), "error: " + c.answer) << c.path << " -> " << c.name;
    EXPECT_EQ(outcome(h.call("fs_rename", {{"workfolderId", "other"}, {"path", "file.txt"}, {"name", "x"}})), "error: Workfolder not found.");
    // No case, nor the one for an unknown Workfolder, may have changed the tree.
    EXPECT_EQ(snapshot(h.temp().path()), before);
}

// Two hard links of one file are two entries: a rename onto the other name is refused, also
// when the names differ only in letter case (the case that on a file system ignoring case goes
// through a temporary name, which here finds the new spelling taken and goes back).
TEST_F(ListingCommands, ARenameOntoAnotherLinkOfTheSameFileIsRefused) {
    // Hard links make FILE.TXT and other.txt further names of the same file as file.txt.
    fs::create_hard_link(work() / "file.txt", work() / "FILE.TXT");
    fs::create_hard_link(work() / "file.txt", work() / "other.txt");
    const auto before = snapshot(h.temp().path());
    EXPECT_EQ(outcome(rename("file.txt", "FILE.TXT")), "error: \"FILE.TXT\" already exists.");
    EXPECT_EQ(outcome(rename("file.txt", "other.txt")), "error: \"other.txt\" already exists.");
    EXPECT_EQ(snapshot(h.temp().path()), before);
}

}  // namespace
}  // namespace quorvane
