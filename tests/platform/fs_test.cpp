/*
 * Checks the file-system helpers against real files in a temporary folder. Folders and files come
 * out private, and creating a file or renaming refuses to touch what already exists. A missing
 * file reports the system's errno and text. read_to_end stops with EFBIG once more than its limit
 * would be read, both from a file that gives its size and from a socket that gives none.
 */
#include "platform/fs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;
using testing::read_text;
using testing::write_text;

// Uses lstat, so a link reports its own mode rather than its target's; only the permission bits
// are kept, for comparing with 0700 and 0600.
mode_t mode_of(const path& entry) {
    struct stat info{};
    EXPECT_EQ(::lstat(entry.c_str(), &info), 0);
    return info.st_mode & 0777;
}

TEST(Fs, CreatedFoldersAndFilesArePrivate) {
    TempFolder temp;
    auto deep = temp / "a" / "b" / "c";
    ASSERT_TRUE(create_folders(deep));
    ASSERT_TRUE(create_folders(deep)) << "an existing folder is success";
    // Every folder the call made, not just the deepest, gets 0700.
    for (auto folder : {temp / "a", temp / "a" / "b", deep}) EXPECT_EQ(mode_of(folder), 0700u) << folder;

    auto file = create_new_file(deep / "f");
    ASSERT_TRUE(file);
    EXPECT_EQ(mode_of(deep / "f"), 0600u);
}

TEST(Fs, CreateFoldersFailsOnAFileInTheWay) {
    TempFolder temp;
    write_text(temp / "file", "x");
    auto created = create_folders(temp / "file" / "sub");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, ENOTDIR);
    EXPECT_NE(created.error().message.find("(os error 20)"), std::string::npos) << created.error().message;
}

TEST(Fs, NewFileNeverOpensWhatIsThere) {
    TempFolder temp;
    write_text(temp / "target", "keep");
    std::filesystem::create_symlink(temp / "target", temp / "link");
    // A link counts as something already there even though it leads to an existing file: both
    // names fail with EEXIST, and the target keeps its text.
    for (auto name : {"target", "link"}) {
        auto file = create_new_file(temp / name);
        ASSERT_FALSE(file) << name;
        EXPECT_EQ(file.error().code, EEXIST) << name;
    }
    EXPECT_EQ(read_text(temp / "target"), "keep");
}

TEST(Fs, RenameNoReplaceKeepsAnExistingTarget) {
    TempFolder temp;
    write_text(temp / "from", "new");
    write_text(temp / "to", "old");
    auto moved = rename_no_replace(temp / "from", temp / "to");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, EEXIST);
    EXPECT_EQ(read_text(temp / "to"), "old");

    ASSERT_TRUE(rename_no_replace(temp / "from", temp / "free"));
    EXPECT_EQ(read_text(temp / "free"), "new");
}

TEST(Fs, ReadMissingFileSaysSo) {
    TempFolder temp;
    auto content = read_file(temp / "none");
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().code, ENOENT);
    EXPECT_EQ(content.error().message, "No such file or directory (os error 2)");
}

// A text of `size` bytes that shows where a byte went astray.
std::string counted_text(std::size_t size) {
    std::string text(size, ' ');
    // Letters cycle with period 23, so a dropped or doubled byte shifts every later letter; for
    // example, index 23 is "a" again and index 24 is "b".
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
    return text;
}

// Read into the string as the size the file gives: the whole of it up to the limit, EFBIG past it.
TEST(Fs, ReadToEndTakesAFileUpToItsLimit) {
    struct Case {
        std::size_t size;
        std::uint64_t limit;
        bool fits;
    };
    // The limit is inclusive: 200000 bytes fit a limit of 200000 but fail with 199999, and an
    // empty file fits any limit.
    for (const Case& c : {Case{0, 10, true}, Case{1, 1, true}, Case{200'000, 200'000, true}, Case{200'000, 199'999, false},
                          Case{200'000, 1'000'000, true}, Case{70'000, 10, false}}) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes, limit " << c.limit);
        TempFolder temp;
        const std::string text = counted_text(c.size);
        write_text(temp / "file", text);
        auto fd = open_for_reading(temp / "file");
        ASSERT_TRUE(fd);
        auto content = read_to_end(fd->get(), c.limit);
        ASSERT_EQ(static_cast<bool>(content), c.fits);
        if (c.fits) {
            EXPECT_EQ(*content, text);
        } else {
            EXPECT_EQ(content.error().code, EFBIG);
        }
    }
}

// A stream gives no size: the string grows as the bytes come, and stops at the limit all the same.
TEST(Fs, ReadToEndTakesAStreamWithoutASize) {
    for (const std::uint64_t limit : {std::uint64_t{1'000'000}, std::uint64_t{300'000}, std::uint64_t{299'999}}) {
        SCOPED_TRACE(limit);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const std::string text = counted_text(300'000);
        std::thread writer([&] {
            for (std::size_t at = 0; at < text.size();) {
                // No SIGPIPE once the reader has stopped at its limit and gone.
                const ssize_t n = ::send(ends[1], text.data() + at, text.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(ends[1]);
        });
        auto content = read_to_end(ends[0], limit);
        ::close(ends[0]);
        writer.join();
        // 300000 bytes are sent, so a limit of exactly 300000 still takes all of them, and 299999
        // is one byte short.
        if (limit >= text.size()) {
            ASSERT_TRUE(content);
            EXPECT_EQ(*content, text);
        } else {
            ASSERT_FALSE(content);
            EXPECT_EQ(content.error().code, EFBIG);
        }
    }
}

}  // namespace
}  // namespace quorvane
