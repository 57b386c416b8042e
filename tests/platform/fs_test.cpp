#include "platform/fs.hpp"

#include <cerrno>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;
using testing::read_text;
using testing::write_text;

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

}  // namespace
}  // namespace quorvane
