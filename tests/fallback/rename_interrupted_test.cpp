// The rename that never replaces, on a file system without its flag or hard links whose server
// fails the rename over the reserved name for a moment (EIO), while another program is quicker to
// the name once it is free again: a preload library plays both (missing_calls_preload.cpp, run
// with QUORVANE_TEST_MISSING=rename-noreplace,link,rename-interrupted). The failure comes back
// and nobody's entry is replaced.

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/transfer_fixture.hpp"
#include "platform/file_copy.hpp"
#include "platform/fs.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using namespace transfer_tests;
using testing::TempFolder;

TEST(InterruptedRename, FailsWithoutReplacingAnotherProgramsEntry) {
    const char* listed = std::getenv("QUORVANE_TEST_MISSING");
    ASSERT_NE(listed, nullptr) << "run through CTest, under the preload library";
    ASSERT_NE(std::string(listed).find("rename-interrupted"), std::string::npos);
    const std::vector<std::string> tree = {"dir/", "dir/in=1", "f=1"};
    for (const char* from : {"dir", "f"}) {
        for (const bool into_open_folder : {false, true}) {
            SCOPED_TRACE(std::string(from) + (into_open_folder ? ", into an open folder" : ", by path"));
            TempFolder temp;
            build(temp.path(), tree);
            const auto before = snapshot(temp.path());
            Result<> renamed;
            if (into_open_folder) {
                auto folder = open_folder(temp.path());
                ASSERT_TRUE(folder);
                renamed = move_entry_to(temp / from, folder->get(), "moved", Existing::refuse);
            } else {
                renamed = rename_no_replace(temp / from, temp / "moved");
            }
            ASSERT_FALSE(renamed) << "the rename is reported failed";
            EXPECT_EQ(renamed.error().code, EIO) << renamed.error().message;
            EXPECT_EQ(snapshot(temp.path()), before) << "the source in its place, the name left free";
        }
    }
}

}  // namespace
}  // namespace quorvane
