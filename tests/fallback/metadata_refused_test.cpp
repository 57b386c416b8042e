// Copies, moves and saves onto a file system that refuses to change a file's metadata: a FAT or
// exFAT stick mounted without "quiet" refuses a new mode, and many FUSE, sshfs and SMB mounts
// refuse a new mode, owner or times and every extended attribute. The data is what matters there:
// each of these still completes with the bytes right. A preload library refuses the calls
// (missing_calls_preload.cpp); CTest runs these tests once per word in QUORVANE_TEST_MISSING.

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "files/transfer_fixture.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using namespace transfer_tests;
using testing::Checks;
using testing::TempFolder;
using testing::in_mount_namespace;
using testing::mount_tmpfs;
using testing::outcome;
using testing::report;

bool all_metadata_refused() {
    const char* listed = std::getenv("QUORVANE_TEST_MISSING");
    return listed != nullptr && std::string(listed) == "metadata";
}

// Past the preload library, straight to the kernel: how a test gives a file the mode it starts with.
void set_mode(const fs::path& file, mode_t mode) { ASSERT_EQ(::syscall(SYS_fchmodat, AT_FDCWD, file.c_str(), mode), 0) << file; }

mode_t mode_of(const fs::path& file) {
    struct stat info{};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
}

// Without this the tests below would pass on a local disk, proving nothing.
TEST(MetadataRefused, TheCallsAreRefused) {
    ASSERT_NE(std::getenv("QUORVANE_TEST_MISSING"), nullptr) << "run through CTest, under the preload library";
    TempFolder temp;
    write_text(temp / "file", "x");
    const int fd = ::open((temp / "file").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(::fchmod(fd, 0644), -1);
    EXPECT_EQ(errno, EPERM);
    if (all_metadata_refused()) {
        errno = 0;
        EXPECT_EQ(::futimens(fd, nullptr), -1);
        EXPECT_EQ(errno, EPERM);
        errno = 0;
        EXPECT_EQ(::fchown(fd, ::getuid(), ::getgid()), -1);
        EXPECT_EQ(errno, EPERM);
    }
    ::close(fd);
}

class MetadataRefusedCommands : public TransferTest {};

// A file, a tree with a folder inside and an empty one, and a file that replaces another: the
// copies complete, byte for byte.
TEST_F(MetadataRefusedCommands, CopiesComplete) {
    build(base(), {"one/notes.txt=notes", "one/d/a.txt=aaa", "one/d/s/b.txt=bb", "one/d/empty/", "one/same.txt=new", "two/same.txt=old"});
    EXPECT_EQ(outcome(run("copy", {"one/notes.txt", "one/d", "one/same.txt"}, "two", json{nullptr, nullptr, "replace"})),
              R"({"skipped":[],"errors":[],"canceled":false,"created":["notes.txt","d","same.txt"]})");
    EXPECT_EQ(snapshot(base() / "two"), sorted({"notes.txt=notes", "d/a.txt=aaa", "d/s/b.txt=bb", "d/empty/", "same.txt=new"}));
    // Into its own folder, as a copy beside the source.
    EXPECT_EQ(outcome(run("copy", {"one/d"}, "one")), R"({"skipped":[],"errors":[],"canceled":false,"created":["d - Copy"]})");
    EXPECT_EQ(snapshot(base() / "one" / "d - Copy"), sorted({"a.txt=aaa", "s/b.txt=bb", "empty/"}));
}

// A move onto such a file system is a copy and then a delete: the source goes, the bytes arrive.
TEST(MetadataRefusedAcrossFileSystems, AMoveCompletes) {
    report(in_mount_namespace([] {
        Harness h(seed);
        const auto base = h.temp().path();
        if (auto mounted = mount_tmpfs(base / "two", "size=16m"); !mounted.empty()) return mounted;
        build(base, {"one/d/a.txt=aaa", "one/d/s/b.txt=bb", "one/d/empty/", "one/f.txt=f"});
        auto reply = h.call("fs_transfer_run", {{"jobId", "cross"}, {"kind", "move"}, {"sources", items_json({"one/d", "one/f.txt"})},
                                                {"target", item_json("two/")}, {"resolutions", json::array()}});
        Checks checks;
        checks.equal(outcome(reply), std::string(R"({"skipped":[],"errors":[],"canceled":false,"created":["d","f.txt"]})"), "reply");
        checks.equal(snapshot(base), sorted({"one/", "outside/", "two/d/a.txt=aaa", "two/d/s/b.txt=bb", "two/d/empty/", "two/f.txt=f"}), "tree");
        return checks.failures;
    }));
}

// A save of an existing file and a new file's first save complete. The existing file keeps its
// mode: a replacement that could not be given it (the umask narrows a new file's mode, and the
// file system refuses to widen it again) is not used, and the file is written in place.
TEST_F(MetadataRefusedCommands, SavesComplete) {
    // What a new file's mode loses, fixed here: shared.txt's group and others may write.
    ::umask(022);
    build(base(), {"one/shared.txt=old", "one/plain.txt=old"});
    set_mode(base() / "one" / "shared.txt", 0666);
    set_mode(base() / "one" / "plain.txt", 0644);
    const json utf8 = {{"encoding", "utf8"}, {"bom", false}, {"eol", "lf"}};
    auto save = [&](const std::string& path, const std::string& text, const json& expected) {
        return h.call("file_save", {{"workfolderId", one_id}, {"path", path}, {"text", text}, {"format", utf8}, {"expected", expected}});
    };
    auto stamp = [&](const std::string& path) {
        auto answer = h.call("file_stat", {{"workfolderId", one_id}, {"path", path}});
        EXPECT_TRUE(answer && answer->is_object()) << outcome(answer);
        return answer ? json::parse(answer->dump()) : json();
    };
    for (const char* path : {"shared.txt", "plain.txt"}) {
        SCOPED_TRACE(path);
        const mode_t mode = mode_of(base() / "one" / path);
        auto saved = save(path, "new", stamp(path));
        ASSERT_TRUE(saved) << outcome(saved);
        EXPECT_EQ((*saved)["kind"], "saved");
        EXPECT_EQ(mode_of(base() / "one" / path), mode);
    }
    auto created = save("new.txt", "first", nullptr);
    ASSERT_TRUE(created) << outcome(created);
    EXPECT_EQ((*created)["kind"], "saved");
    // No temporary file and no copy of the old content is left.
    EXPECT_EQ(snapshot(base() / "one"), sorted({"new.txt=first", "plain.txt=new", "shared.txt=new"}));
}

}  // namespace
}  // namespace quorvane
