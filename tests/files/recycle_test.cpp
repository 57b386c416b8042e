/*
 * Tests the three Workfolder removal commands: the Recycle Bin check, recycle, and permanent
 * delete. It also tests the functions behind them and `delete_item` directly. RemovalCommands
 * drives the commands through a Harness against a real home trash, and finds trashed entries
 * through the restore records that the trash shares with other test processes. RemovalWithoutTrash
 * calls the functions with a RemovalSystem whose trash answers are set by the test and whose
 * trashing is only recorded. Both snapshot the neighbouring "outside" folder first and compare it
 * afterwards, so a removal that followed a link shows up.
 */
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "files/recycle.hpp"
#include "support/child_process.hpp"
#include "support/harness.hpp"
#include "support/mount_namespace.hpp"
#include "support/outcome.hpp"
#include "support/seed.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::TempFolder;
using testing::outcome;
using testing::read_text;
using testing::seed_data_folder;
using testing::workfolder_record;
using testing::write_text;

namespace fs = std::filesystem;

const std::string workfolder_id = "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";
// Expected refusal texts; each test compares them after the "error: " prefix that `outcome` puts
// before a failed reply's message.
constexpr const char* root_refusal = "The Workfolder itself can't be deleted here.";
constexpr const char* outside_refusal = "The path is outside the Workfolder.";
constexpr const char* trash_refusal = "These items can go to the Recycle Bin; Quorvane does not delete them permanently.";

// GLib takes the trash's device from the home folder, which must exist; the test environment
// names one but does not create it.
void make_home() {
    const char* home = std::getenv("HOME");
    // ASSERT_NE only returns from this helper, so a missing HOME marks the test failed but the
    // fixture's constructor goes on.
    ASSERT_NE(home, nullptr);
    fs::create_directories(home);
}

// A Workfolder "work" with files, a folder, a link to a file inside and links that lead to the
// folder "outside" next to it.
void make_tree(const fs::path& base) {
    // Relative link targets resolve from the link's own folder: out-link and sub/nested-out-link
    // both reach base/outside, a-link.txt stays in work, and dangling names base/outside/gone,
    // which is never made.
    const auto work = base / "work";
    write_text(work / "a.txt", "a");
    write_text(work / "b.txt", "b");
    write_text(work / "sub" / "inner.txt", "inner");
    write_text(base / "outside" / "secret.txt", "secret");
    write_text(base / "outside" / "deep" / "kept.txt", "kept");
    fs::create_directory_symlink("../outside", work / "out-link");
    fs::create_directory_symlink("../../outside", work / "sub" / "nested-out-link");
    fs::create_symlink("../outside/secret.txt", work / "secret-link.txt");
    fs::create_symlink("a.txt", work / "a-link.txt");
    fs::create_symlink("../outside/gone", work / "dangling");
}

void seed(const fs::path& data) {
    make_tree(data.parent_path());
    // The record points the Workfolder at the "work" folder that make_tree builds beside the data
    // folder.
    seed_data_folder(data, {workfolder_record(workfolder_id, "Work", data.parent_path() / "work")});
}

// Whether something, a dangling link included, is at the path.
bool present(const fs::path& entry) { return fs::symlink_status(entry).type() != fs::file_type::not_found; }

// Everything in the outside folder, with content, so that a test can tell it was not touched.
std::map<std::string, std::string> outside_content(const fs::path& base) {
    std::map<std::string, std::string> content;
    for (const auto& entry : fs::recursive_directory_iterator(base / "outside")) {
        // Keys are relative to base, e.g. "outside/deep/kept.txt" → "kept". Every entry that is
        // not a regular file, "outside/deep" for one, maps to "<folder>". The iterator does not
        // enter directory links.
        content[fs::relative(entry.path(), base).string()] = entry.is_regular_file() ? read_text(entry.path()) : "<folder>";
    }
    return content;
}

// Undoes %XX escapes: "a%20b" gives 'a', then stoi("20", 16) = 32 (a space), then 'b'. A '%' with
// fewer than two characters after it is copied as it is.
std::string percent_decoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// One item of the home trash: where it is and the restore record that says where it came from.
struct TrashedItem {
    // The path of the .trashinfo record itself.
    fs::path info;
    // The trashed entry, in files/ under the record's stem.
    fs::path item;
    // The decoded Path value, i.e. where the entry was before it was trashed.
    std::string original;
};

// What the home trash holds with a complete restore record.
std::vector<TrashedItem> home_trash() {
    std::vector<TrashedItem> items;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset, or no info folder yet, the trash counts as empty, so the search
    // functions find nothing rather than throw.
    if (data_home == nullptr) return items;
    const fs::path trash = fs::path(data_home) / "Trash";
    if (!fs::exists(trash / "info")) return items;
    for (const auto& info : fs::directory_iterator(trash / "info")) {
        // Other test processes share this trash: a record they are still writing has another
        // name, and may be gone by the time it is read.
        if (info.path().extension() != ".trashinfo") continue;
        std::ifstream file(info.path());
        if (!file) continue;
        std::stringstream lines;
        // The whole record is read before it is split into lines, so a record that is removed
        // during the loop is only ever seen whole or not at all.
        lines << file.rdbuf();
        std::string line;
        // A record counts only once it has the header, a DeletionDate and a Path; if Path appears
        // twice, the last one wins.
        bool header = false;
        bool dated = false;
        std::optional<std::string> path;
        while (std::getline(lines, line)) {
            if (line == "[Trash Info]") header = true;
            if (line.starts_with("DeletionDate=")) dated = true;
            if (line.starts_with("Path=")) path = percent_decoded(line.substr(5));
        }
        // For "a.txt.trashinfo" the stem is "a.txt", the name of the entry under files/.
        if (header && dated && path) items.push_back({info.path(), trash / "files" / info.path().stem(), *path});
    }
    return items;
}

// The entry in the home trash that came from the original path, found through the restore
// records: other tests of this program may be trashing items with the same name meanwhile.
std::optional<fs::path> trashed_from(const fs::path& original) {
    for (const auto& trashed : home_trash()) {
        // Exact string comparison; the first record whose Path matches wins.
        if (trashed.original == original.string()) return trashed.item;
    }
    return std::nullopt;
}

class RemovalCommands : public ::testing::Test {
protected:
    RemovalCommands() {
        // The home folder must exist before any command trashes something.
        make_home();
        // canonical resolves links in the temp path, so the strings built from work match those in
        // restore records and error messages. By this point Harness h, a member, has already run
        // seed, so the tree exists.
        base = fs::canonical(h.temp().path());
        work = base / "work";
        // Snapshot taken before any call, for the equality checks at the end of each test.
        outside_before = outside_content(base);
    }

    // What this test put in the trash goes; the trash is shared by the runs of every test.
    ~RemovalCommands() override {
        for (const auto& trashed : home_trash()) {
            // The trailing "/" keeps a sibling run whose base merely starts with the same
            // characters (…/x1 against …/x10) from losing its entries.
            if (!trashed.original.starts_with(base.string() + "/")) continue;
            // Errors are ignored: the entry may already be gone, and a destructor must not throw.
            std::error_code ignored;
            fs::remove_all(trashed.item, ignored);
            fs::remove(trashed.info, ignored);
        }
    }

    Result<ordered_json> call(const std::string& command, const json& paths) {
        return h.call(command, {{"workfolderId", workfolder_id}, {"paths", paths}});
    }

    Harness h{seed};
    fs::path base;
    fs::path work;
    std::map<std::string, std::string> outside_before;
};

TEST_F(RemovalCommands, RecycleMovesItemsToTheTrashWithTheirRestoreRecords) {
    // `outcome` renders the reply as JSON text: "true" from the check, "null" from a recycle that
    // succeeded.
    EXPECT_EQ(outcome(call("fs_recycle_check", {"a.txt", "sub"})), "true");
    ASSERT_EQ(outcome(call("fs_recycle", {"a.txt", "sub"})), "null");
    EXPECT_FALSE(present(work / "a.txt"));
    EXPECT_FALSE(present(work / "sub"));
    auto file = trashed_from(work / "a.txt");
    auto folder = trashed_from(work / "sub");
    // Both are looked up by original path, not by name in the trash, because the shared trash may
    // rename entries that clash.
    ASSERT_TRUE(file && folder);
    EXPECT_EQ(read_text(*file), "a");
    EXPECT_EQ(read_text(*folder / "inner.txt"), "inner");
    // The link inside the folder went along as a link.
    EXPECT_TRUE(fs::is_symlink(*folder / "nested-out-link"));
    // The trashed folder held a link to outside, yet nothing there changed.
    EXPECT_EQ(outside_content(base), outside_before);
}

TEST_F(RemovalCommands, ALinkInTheSelectionGoesToTheTrashAsALink) {
    // Four kinds of link: to a folder outside, to a file outside, to a file inside, and to
    // nothing.
    ASSERT_EQ(outcome(call("fs_recycle", {"out-link", "secret-link.txt", "a-link.txt", "dangling"})), "null");
    for (const char* name : {"out-link", "secret-link.txt", "a-link.txt", "dangling"}) {
        EXPECT_FALSE(present(work / name)) << name;
        auto trashed = trashed_from(work / name);
        ASSERT_TRUE(trashed) << name;
        // is_symlink does not follow the link, so this shows the entry went to the trash as the
        // link itself.
        EXPECT_TRUE(fs::is_symlink(*trashed)) << name;
    }
    // a-link.txt pointed here; trashing the link left its target.
    EXPECT_EQ(read_text(work / "a.txt"), "a");
    EXPECT_EQ(outside_content(base), outside_before);
}

TEST_F(RemovalCommands, ItemsInsideAnEarlierItemAreGoneWithIt) {
    // sub/inner.txt leaves with sub, and the second "b.txt" names something already gone; neither
    // one fails the call.
    EXPECT_EQ(outcome(call("fs_recycle", {"sub", "sub/inner.txt", "b.txt", "b.txt"})), "null");
    EXPECT_FALSE(present(work / "sub"));
    EXPECT_FALSE(present(work / "b.txt"));
    EXPECT_TRUE(trashed_from(work / "sub") && trashed_from(work / "b.txt"));
}

TEST_F(RemovalCommands, AnEmptySelection) {
    // An empty selection is accepted by all three commands and removes nothing.
    EXPECT_EQ(outcome(call("fs_recycle_check", json::array())), "true");
    EXPECT_EQ(outcome(call("fs_recycle", json::array())), "null");
    EXPECT_EQ(outcome(call("fs_delete_permanent", json::array())), "null");
}

TEST_F(RemovalCommands, PermanentDeleteRefusesWhatTheTrashTakes) {
    EXPECT_EQ(outcome(call("fs_delete_permanent", {"a.txt"})), std::string("error: ") + trash_refusal);
    // The real home trash takes all of these, the dangling link included, so permanent delete
    // refuses the whole selection.
    EXPECT_EQ(outcome(call("fs_delete_permanent", {"dangling", "sub"})), std::string("error: ") + trash_refusal);
    EXPECT_TRUE(present(work / "a.txt") && present(work / "dangling") && present(work / "sub" / "inner.txt"));
}

TEST_F(RemovalCommands, RefusalsLeaveEveryItemInPlace) {
    struct Case {
        json paths;
        std::string answer;
    };
    // One bad path refuses the whole selection: in {"a.txt", ""}, a.txt still stays. A path with
    // "..", as in sub/../a.txt, counts as outside even though it ends inside. Paths that pass
    // through a link to outside count as outside too. In {"a.txt", "missing.txt"}, the message
    // names the missing one.
    const Case cases[] = {
        {{""}, root_refusal},
        {{"."}, root_refusal},
        {{"./"}, root_refusal},
        {{"a.txt", ""}, root_refusal},
        {{"a.txt", "../outside/secret.txt"}, outside_refusal},
        {{"sub/../a.txt"}, outside_refusal},
        {{"out-link/secret.txt"}, outside_refusal},
        {{"out-link/deep"}, outside_refusal},
        {{"sub/nested-out-link/deep/kept.txt"}, outside_refusal},
        // An absolute path is read relative to the Workfolder, where nothing of that name is.
        {{"/etc/passwd"}, "Not found: /etc/passwd"},
        {{"a.txt", "missing.txt"}, "Not found: missing.txt"},
        {{"missing/inner.txt"}, "Not found: missing/inner.txt"},
    };
    for (const char* command : {"fs_recycle_check", "fs_recycle", "fs_delete_permanent"}) {
        for (const auto& c : cases) {
            EXPECT_EQ(outcome(call(command, c.paths)), "error: " + c.answer) << command << " " << c.paths.dump();
        }
        // An unknown id is refused before the paths are looked at.
        EXPECT_EQ(outcome(h.call(command, {{"workfolderId", "no-such-id"}, {"paths", {"a.txt"}}})), "error: Workfolder not found.");
        // paths given as one string rather than a list fails while the argument is read, with the
        // command's name in the message.
        EXPECT_EQ(outcome(h.call(command, {{"workfolderId", workfolder_id}, {"paths", "a.txt"}})),
                  fmt::format("error: Argument \"paths\" of command {} could not be read: found a string, expected a list of strings.", command));
    }
    // Every case, under all three commands, left the tree as it was.
    for (const char* name : {"a.txt", "b.txt", "sub/inner.txt", "out-link", "secret-link.txt", "dangling"}) {
        EXPECT_TRUE(present(work / name)) << name;
    }
    EXPECT_EQ(outside_content(base), outside_before);
}

TEST_F(RemovalCommands, AMissingWorkfolderFolderIsReported) {
    // Moving the folder leaves the record pointing at a path that no longer exists.
    fs::rename(work, base / "moved");
    const auto message = fmt::format("error: Folder not found: {}", work.string());
    // Even an empty selection reports the missing folder, so the folder is checked before the
    // selection.
    EXPECT_EQ(outcome(call("fs_recycle_check", json::array())), message);
    EXPECT_EQ(outcome(call("fs_recycle", {"a.txt"})), message);
    EXPECT_EQ(outcome(call("fs_delete_permanent", json::array())), message);
}

// The rest reaches what a test machine lacks, a volume without a trash, through a removal
// system whose trash answers as the test says. Removal itself is real unless stated.
class RemovalWithoutTrash : public ::testing::Test {
protected:
    // No Harness here: the tree sits directly in base. Members are set up in declaration order, so
    // base and work are ready before this body runs.
    RemovalWithoutTrash() {
        make_tree(base);
        outside_before = outside_content(base);
    }

    // Trash for every item but those named; what goes to the trash is only recorded.
    RemovalSystem trash_except(std::set<fs::path> without) {
        auto system = system_removal();
        system.can_trash = [without = std::move(without)](const fs::path& item) { return !without.contains(item); };
        // Captures this to append to trashed, so the returned system must not outlive the fixture.
        system.move_to_trash = [this](const fs::path& item) -> Result<> {
            trashed.push_back(item);
            return {};
        };
        return system;
    }

    TempFolder temp;
    fs::path base = fs::canonical(temp.path());
    fs::path work = base / "work";
    WorkfolderRef workfolder{.path = work.string()};
    std::vector<fs::path> trashed;
    std::map<std::string, std::string> outside_before;
};

TEST_F(RemovalWithoutTrash, AMixedSelectionIsRemovedByNeitherCommand) {
    const auto system = trash_except({work / "b.txt", work / "sub"});
    const std::vector<std::string> paths = {"a.txt", "b.txt", "sub"};
    // a.txt has a trash, but b.txt and sub do not; the check answers false for the mix and true
    // for a.txt alone.
    EXPECT_EQ(outcome(check_recycle_items(workfolder, paths, system)), "false");
    EXPECT_EQ(outcome(check_recycle_items(workfolder, {"a.txt"}, system)), "true");
    // The message names b.txt, the earlier of the two items without a trash.
    EXPECT_EQ(outcome(recycle_items(workfolder, paths, system)),
              fmt::format("error: {} can't go to the Recycle Bin on this drive.", (work / "b.txt").string()));
    // Permanent delete still refuses, because a.txt could go to the trash.
    EXPECT_EQ(outcome(delete_items_permanently(workfolder, paths, system)), std::string("error: ") + trash_refusal);
    // Nothing was recorded as trashed, so recycle checked every item before it moved any.
    EXPECT_TRUE(trashed.empty());
    EXPECT_TRUE(present(work / "a.txt") && present(work / "b.txt") && present(work / "sub" / "inner.txt"));
}

TEST_F(RemovalWithoutTrash, RecycleAsksAboutTheLinkNotItsTarget) {
    // The target of out-link has no trash, the link's own folder has one.
    const auto system = trash_except({base / "outside"});
    EXPECT_EQ(outcome(recycle_items(workfolder, {"out-link", "a-link.txt"}, system)), "null");
    // Recycle asked about the link paths themselves and moved them in selection order.
    EXPECT_EQ(trashed, (std::vector<fs::path>{work / "out-link", work / "a-link.txt"}));
}

TEST_F(RemovalWithoutTrash, PermanentDeleteRemovesLinksAsEntriesAndNeverWhatTheyLeadTo) {
    // All five lack a trash, which permanent delete needs before it goes ahead.
    const auto system = trash_except({work / "sub", work / "out-link", work / "secret-link.txt", work / "a-link.txt", work / "dangling"});
    EXPECT_EQ(outcome(delete_items_permanently(workfolder, {"sub", "out-link", "secret-link.txt", "a-link.txt", "dangling"}, system)), "null");
    for (const char* name : {"sub", "out-link", "secret-link.txt", "a-link.txt", "dangling"}) EXPECT_FALSE(present(work / name)) << name;
    EXPECT_EQ(read_text(work / "a.txt"), "a");
    EXPECT_EQ(outside_content(base), outside_before);
}

TEST_F(RemovalWithoutTrash, PermanentDeleteStopsAtTheFirstFailure) {
    auto system = trash_except({work / "a.txt", work / "b.txt", work / "sub"});
    system.delete_item = [&](const fs::path& item) -> Result<> {
        if (item == work / "b.txt") return fail(fmt::format("{}: Device or resource busy (os error 16)", item.string()));
        // Here, delete_item is the free function that system.delete_item replaces; every item but
        // b.txt gets the real removal.
        return delete_item(item);
    };
    // The failure's text is passed up as it is.
    EXPECT_EQ(outcome(delete_items_permanently(workfolder, {"a.txt", "b.txt", "sub"}, system)),
              fmt::format("error: {}: Device or resource busy (os error 16)", (work / "b.txt").string()));
    // a.txt came before the failure and is gone; sub came after it and was not touched.
    EXPECT_FALSE(present(work / "a.txt"));
    EXPECT_TRUE(present(work / "b.txt"));
    EXPECT_EQ(read_text(work / "sub" / "inner.txt"), "inner");
}

TEST(DeleteItem, RemovesTreesWithoutFollowingLinks) {
    TempFolder temp;
    const auto base = fs::canonical(temp.path());
    write_text(base / "outside" / "deep" / "kept.txt", "kept");
    const auto tree = base / "tree";
    write_text(tree / "one" / "two" / "three" / "file.txt", "x");
    fs::create_directory(tree / "empty");
    // Absolute link targets, so following any of these links would reach outside.
    fs::create_directory_symlink(base / "outside", tree / "one" / "folder-link");
    fs::create_directory_symlink(base / "outside" / "deep", tree / "one" / "two" / "deep-link");
    fs::create_symlink(base / "outside" / "deep" / "kept.txt", tree / "file-link");
    fs::create_symlink(base / "nowhere", tree / "one" / "dangling");

    // The whole tree goes, links included, while what the links lead to stays.
    EXPECT_EQ(outcome(delete_item(tree)), "null");
    EXPECT_FALSE(present(tree));
    EXPECT_EQ(read_text(base / "outside" / "deep" / "kept.txt"), "kept");
}

TEST(DeleteItem, SingleEntriesAndFailures) {
    TempFolder temp;
    const auto base = fs::canonical(temp.path());
    write_text(base / "target" / "file.txt", "x");
    write_text(base / "file.txt", "x");
    fs::create_directory(base / "empty");
    fs::create_directory_symlink(base / "target", base / "folder-link");
    // A file, an empty folder and a link to a folder each go as single entries; the link's target
    // stays.
    for (const char* name : {"file.txt", "empty", "folder-link"}) {
        EXPECT_EQ(outcome(delete_item(base / name)), "null") << name;
        EXPECT_FALSE(present(base / name)) << name;
    }
    EXPECT_EQ(read_text(base / "target" / "file.txt"), "x");
    // Failures read "<path>: <system message> (os error <n>)"; here errno 2.
    EXPECT_EQ(outcome(delete_item(base / "missing")), fmt::format("error: {}: No such file or directory (os error 2)", (base / "missing").string()));
}

// A folder this process may not remove is left whole: nothing inside it goes first.
TEST(DeleteItem, AFolderThatCantBeRemovedKeepsItsContent) {
    TempFolder temp;
    const auto base = fs::canonical(temp.path());
    ::chmod(base.c_str(), 0755);
    write_text(base / "tree" / "locked" / "sub" / "file.txt", "kept");
    write_text(base / "tree" / "open" / "shut" / "sub" / "inner.txt", "kept");
    ::chmod((base / "tree" / "locked").c_str(), 0555);
    ::chmod((base / "tree" / "open" / "shut").c_str(), 0555);
    // The child's return code says which check failed: 0 for none, 2 to 5 for the first one that
    // did not hold.
    const int code = testing::run_unprivileged(base / "tree", [&] {
        // The folder's own folder can't lose it.
        if (outcome(delete_item(base / "tree" / "locked" / "sub")) !=
            fmt::format("error: {}: Permission denied (os error 13)", (base / "tree" / "locked" / "sub").string())) {
            return 2;
        }
        if (read_text(base / "tree" / "locked" / "sub" / "file.txt") != "kept") return 3;
        // A folder inside can't lose its entries: nothing below it goes, and the delete fails.
        if (delete_item(base / "tree" / "open")) return 4;
        if (read_text(base / "tree" / "open" / "shut" / "sub" / "inner.txt") != "kept") return 5;
        return 0;
    });
    ::chmod((base / "tree" / "locked").c_str(), 0755);
    ::chmod((base / "tree" / "open" / "shut").c_str(), 0755);
    EXPECT_EQ(code, 0);
}

// What is mounted inside a tree lives elsewhere: a delete of the tree removes nothing.
TEST(DeleteItem, ATreeHoldingAMountPointIsNotTouched) {
    // Running in a mount namespace keeps the mounts made here out of the rest of the system.
    testing::report(testing::in_mount_namespace([] {
        TempFolder temp;
        const auto base = fs::canonical(temp.path());
        write_text(base / "elsewhere" / "kept.txt", "kept");
        write_text(base / "tree" / "file.txt", "x");
        fs::create_directories(base / "tree" / "a" / "tmpfs");
        fs::create_directories(base / "tree" / "b" / "bound");
        // A non-empty text from mount_tmpfs is its failure, handed to report as the outcome.
        if (auto mounted = testing::mount_tmpfs(base / "tree" / "a" / "tmpfs", "size=1m"); !mounted.empty()) return mounted;
        if (::mount((base / "elsewhere").c_str(), (base / "tree" / "b" / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return fmt::format("skip: can't bind a folder: {}", std::strerror(errno));
        }
        write_text(base / "tree" / "a" / "tmpfs" / "inside.txt", "kept");
        testing::Checks checks;
        for (const char* mount_point : {"a/tmpfs", "b/bound"}) {
            const auto folder = base / "tree" / fs::path(mount_point).parent_path();
            // Deleting the parent of each mount point fails with errno 16, naming the mount point
            // rather than the parent.
            checks.equal(outcome(delete_item(folder)),
                         fmt::format("error: {}: Device or resource busy (os error 16)", (base / "tree" / mount_point).string()), mount_point);
        }
        // The file beside the mounts survives the failed delete of the whole tree, so the mounts
        // are found before anything is removed.
        checks.equal(outcome(delete_item(base / "tree")).starts_with("error: "), true, "the whole tree");
        checks.equal(read_text(base / "tree" / "file.txt"), std::string("x"), "a file beside the mounts");
        checks.equal(read_text(base / "tree" / "a" / "tmpfs" / "inside.txt"), std::string("kept"), "the tmpfs");
        checks.equal(read_text(base / "elsewhere" / "kept.txt"), std::string("kept"), "the bound folder");
        // The count of failed checks is handed back to report.
        return checks.failures;
    }));
}

}  // namespace
}  // namespace quorvane
