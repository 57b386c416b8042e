/*
 * Runs replace_atomically once for each step that can fail, using injected prepare and
 * before_rename hooks on a real temporary folder. In every case the test checks what the target
 * holds, that only the target is left in the folder, and which result came back. A failed
 * preparation is reported as a value, Replaced::not_prepared, not as an error.
 */
#include "base/atomic_replace.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;
using testing::folder_names;
using testing::read_text;
using testing::write_text;

// Whatever step fails, the old content stays and no temporary file is left behind; a failed
// preparation is told apart, so that its caller can write another way.
TEST(AtomicReplace, EachFailingStepLeavesTheTargetAndNoTemporary) {
    // replaced means the target should end up holding the new text. not_prepared means the call
    // succeeds but reports that preparation failed.
    struct Case {
        const char* name;
        bool fail_prepare = false;
        bool fail_before_rename = false;
        bool replace_existing = true;
        bool replaced = false;
        bool not_prepared = false;
    };
    const Case cases[] = {
        {.name = "all steps pass", .replaced = true},
        {.name = "preparation fails", .fail_prepare = true, .not_prepared = true},
        {.name = "the check before the rename fails", .fail_before_rename = true},
        {.name = "the name is taken and may not be replaced", .replace_existing = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto target = temp / "file.txt";
        write_text(target, "old");
        // The temporary file is named inside the target's own folder; the folder listing below
        // shows that no case leaves it behind.
        AtomicReplace replace{.target = target,
                              .temporary_name = ".file.txt.1234.tmp",
                              .create = create_new_file,
                              .prepare = [&](int) -> Result<> { return c.fail_prepare ? fail_errno(EPERM) : Result<>{}; },
                              .before_rename = [&]() -> Result<> { return c.fail_before_rename ? fail_errno(ENOENT) : Result<>{}; },
                              .replace_existing = c.replace_existing,
                              .folder_label = temp.path().string()};
        auto replaced = replace_atomically(replace, "new");
        EXPECT_EQ(read_text(target), c.replaced ? "new" : "old");
        EXPECT_EQ(folder_names(temp.path()), std::vector<std::string>{"file.txt"});
        // Only a full replacement or a failed preparation gives a value; a failed check before the
        // rename, or a taken name that may not be replaced, gives an error.
        ASSERT_EQ(replaced.has_value(), c.replaced || c.not_prepared);
        if (replaced) {
            EXPECT_EQ(*replaced, c.not_prepared ? Replaced::not_prepared : Replaced::done);
        }
    }
}

}  // namespace
}  // namespace quorvane
