// Renames, new files' first saves, moves and the setting aside of a damaged store on a file system
// that lacks the rename that never replaces (the NFS client, sshfs and other FUSE file systems,
// 9p, shared folders of virtual machines) and, in a second run, hard links too and the rename of a
// folder onto an existing one (a Windows host). A preload library takes those calls away
// (missing_calls_preload.cpp); CTest runs these tests once per list of missing calls, given in
// QUORVANE_TEST_MISSING.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/transfer_fixture.hpp"
#include "platform/file_copy.hpp"
#include "platform/fs.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

// Trees are written and read back as lines: "a/" a folder, "a/b=text" a file, "l->target" a
// link; a folder shows only while it is empty, so an empty one left behind shows.
using namespace transfer_tests;
using testing::TempFolder;
using testing::outcome;

std::string missing_calls() {
    const char* listed = std::getenv("QUORVANE_TEST_MISSING");
    return listed == nullptr ? std::string() : listed;
}

// Without this the tests below would pass on a local disk, proving nothing about the fallback.
TEST(WithoutNoReplaceRename, TheCallsAreMissing) {
    const auto missing = missing_calls();
    ASSERT_NE(missing.find("rename-noreplace"), std::string::npos) << "run through CTest, under the preload library";
    TempFolder temp;
    write_text(temp / "from", "x");
    errno = 0;
    EXPECT_EQ(::renameat2(AT_FDCWD, (temp / "from").c_str(), AT_FDCWD, (temp / "to").c_str(), RENAME_NOREPLACE), -1);
    EXPECT_EQ(errno, EINVAL);
    if (missing.find(",link") != std::string::npos) {
        errno = 0;
        EXPECT_EQ(::link((temp / "from").c_str(), (temp / "to").c_str()), -1);
        EXPECT_EQ(errno, EPERM);
    }
    if (missing.find("rename-over-folder") != std::string::npos) {
        fs::create_directories(temp / "a");
        fs::create_directories(temp / "b");
        errno = 0;
        EXPECT_EQ(::rename((temp / "a").c_str(), (temp / "b").c_str()), -1);
        EXPECT_EQ(errno, EACCES);
    }
}

struct RenameCase {
    const char* what;
    std::vector<std::string> tree;
    const char* from;
    const char* to;
    int error;                       // 0 for a rename that succeeds
    std::vector<std::string> after;  // empty: the tree as it was
};

const RenameCase rename_cases[] = {
    {"a folder to a free name", {"dir/", "dir/in=1"}, "dir", "moved", 0, {"moved/in=1"}},
    {"a folder onto an empty folder", {"dir/", "dir/in=1", "taken/"}, "dir", "taken", EEXIST, {}},
    {"a folder onto a folder with content", {"dir/", "dir/in=1", "taken/", "taken/t=2"}, "dir", "taken", EEXIST, {}},
    {"a folder onto a file", {"dir/", "dir/in=1", "taken=2"}, "dir", "taken", EEXIST, {}},
    {"an empty folder to a free name", {"dir/"}, "dir", "moved", 0, {"moved/"}},
    {"a file to a free name", {"f=1"}, "f", "moved", 0, {"moved=1"}},
    {"a file onto a file", {"f=1", "taken=2"}, "f", "taken", EEXIST, {}},
    {"a file onto an empty folder", {"f=1", "taken/"}, "f", "taken", EEXIST, {}},
    {"a file onto a link that leads nowhere", {"f=1", "taken->none"}, "f", "taken", EEXIST, {}},
    {"a link to a free name, as the link", {"f=1", "l->f"}, "l", "moved", 0, {"f=1", "moved->f"}},
    {"a folder into itself", {"dir/", "dir/in=1"}, "dir", "dir/sub", EINVAL, {}},
    {"nothing at all", {"other=1"}, "none", "moved", ENOENT, {}},
};

// The path-named rename (renames, saves, set-aside stores) and the one into an open folder (moves)
// share the fallback; both are held to the same table.
TEST(WithoutNoReplaceRename, RenamesWithoutEverReplacing) {
    for (const auto& test : rename_cases) {
        for (const bool into_open_folder : {false, true}) {
            SCOPED_TRACE(std::string(test.what) + (into_open_folder ? ", into an open folder" : ", by path"));
            TempFolder temp;
            build(temp.path(), test.tree);
            const auto before = snapshot(temp.path());
            Result<> renamed;
            if (into_open_folder) {
                const auto to = temp / test.to;
                auto folder = open_folder(to.parent_path());
                ASSERT_TRUE(folder);
                renamed = move_entry_to(temp / test.from, folder->get(), to.filename().string(), Existing::refuse);
            } else {
                renamed = rename_no_replace(temp / test.from, temp / test.to);
            }
            if (test.error == 0) {
                EXPECT_EQ(outcome(renamed), "null");
                EXPECT_EQ(snapshot(temp.path()), sorted(test.after));
            } else {
                ASSERT_FALSE(renamed);
                EXPECT_EQ(renamed.error().code, test.error) << renamed.error().message;
                EXPECT_EQ(snapshot(temp.path()), before) << "nothing changed, nothing left behind";
            }
        }
    }
}

// A folder moved into itself is refused as the kernel refuses it, before anything is made: a
// folder that appeared in it and vanished again would reach its watchers, and stay if the
// program died in between.
TEST(WithoutNoReplaceRename, FolderIntoItselfMakesNothing) {
    for (const char* to : {"dir/moved", "dir/in/moved"}) {
        for (const bool into_open_folder : {false, true}) {
            SCOPED_TRACE(std::string(to) + (into_open_folder ? ", into an open folder" : ", by path"));
            TempFolder temp;
            build(temp.path(), {"dir/", "dir/in/", "dir/in/f=1"});
            const fs::path target = temp / to;
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, target.parent_path().c_str(), IN_CREATE), 0);
            Result<> renamed;
            if (into_open_folder) {
                auto folder = open_folder(target.parent_path());
                ASSERT_TRUE(folder);
                renamed = move_entry_to(temp / "dir", folder->get(), "moved", Existing::refuse);
            } else {
                renamed = rename_no_replace(temp / "dir", target);
            }
            ASSERT_FALSE(renamed);
            EXPECT_EQ(renamed.error().code, EINVAL) << renamed.error().message;
            alignas(inotify_event) char events[4096];
            errno = 0;
            EXPECT_EQ(::read(watch, events, sizeof events), -1) << "an entry was made in the folder";
            EXPECT_EQ(errno, EAGAIN);
            ::close(watch);
        }
    }
}

// The commands as the page calls them, in Workfolder "one": F2 on a folder and on a file, names
// that are taken, a new file's first save, and a move into a folder.
class WithoutNoReplaceRenameCommands : public TransferTest {};

TEST_F(WithoutNoReplaceRenameCommands, RenameSaveAndMove) {
    build(base(), {"one/docs/plan.txt=plan", "one/notes.txt=notes", "one/empty/", "one/kept.txt=kept", "one/into/"});
    auto rename = [&](const std::string& path, const std::string& name) {
        return outcome(h.call("fs_rename", {{"workfolderId", one_id}, {"path", path}, {"name", name}}));
    };
    EXPECT_EQ(rename("docs", "papers"), R"("papers")");
    EXPECT_EQ(rename("notes.txt", "todo.txt"), R"("todo.txt")");
    EXPECT_EQ(rename("papers", "empty"), R"(error: "empty" already exists.)");
    EXPECT_EQ(rename("todo.txt", "kept.txt"), R"(error: "kept.txt" already exists.)");

    auto save = [&](const std::string& text) {
        const json utf8 = {{"encoding", "utf8"}, {"bom", false}, {"eol", "lf"}};
        return h.call("file_save", {{"workfolderId", one_id}, {"path", "new.txt"}, {"text", text}, {"format", utf8}, {"expected", nullptr}});
    };
    auto saved = save("first");
    ASSERT_TRUE(saved) << outcome(saved);
    EXPECT_EQ((*saved)["kind"], "saved");
    EXPECT_EQ(outcome(save("second")), R"({"kind":"conflict"})") << "a new file's save never replaces one that is there";

    EXPECT_EQ(outcome(run("move", {"one/papers", "one/todo.txt"}, "one/into")),
              R"({"skipped":[],"errors":[],"canceled":false,"created":["into/papers","into/todo.txt"]})");

    EXPECT_EQ(snapshot(base()),
              sorted({"one/empty/", "one/into/papers/plan.txt=plan", "one/into/todo.txt=notes", "one/kept.txt=kept", "one/new.txt=first", "two/",
                      "outside/"}));
}

// A damaged store is set aside at start, so that nothing of it is lost.
TEST(WithoutNoReplaceRename, DamagedStoreIsSetAside) {
    Harness h([](const fs::path& data) {
        seed_data_folder(data, {});
        write_text(data / "settings.json", "{ damaged");
    });
    auto notices = h.state().notices.copy();
    ASSERT_EQ(notices.size(), 1u);
    const std::string prefix = "A data file could not be read and was set aside: ";
    ASSERT_TRUE(notices[0].starts_with(prefix)) << notices[0];
    const fs::path aside = notices[0].substr(prefix.size());
    EXPECT_EQ(read_text(aside), "{ damaged");
    EXPECT_FALSE(fs::exists(h.data_folder() / "settings.json"));
}

}  // namespace
}  // namespace quorvane
