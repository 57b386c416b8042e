#include <cerrno>

#include <gtest/gtest.h>

#include "platform/launch.hpp"
#include "platform/pty.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;
using testing::write_text;

// A program that can't be run fails the start with the exec's own errno, from the pty and from
// the desktop launcher alike; nothing is left running.
TEST(ExecReport, AFailedExecIsTheStartsError) {
    TempFolder temp;
    const auto missing = temp / "missing";
    const auto not_executable = temp / "plain.txt";
    write_text(not_executable, "text");

    struct Case {
        std::filesystem::path program;
        int error;
    };
    for (const auto& c : {Case{missing, ENOENT}, Case{not_executable, EACCES}}) {
        SCOPED_TRACE(c.program.string());
        auto on_pty = spawn_on_pty({.argv = {c.program.string()}, .working_folder = temp.path(), .size = {.cols = 80, .rows = 24}});
        ASSERT_FALSE(on_pty);
        EXPECT_EQ(on_pty.error().code, c.error);
        auto detached = start_detached(c.program, {});
        ASSERT_FALSE(detached);
        EXPECT_EQ(detached.error().code, c.error);
    }
}

}  // namespace
}  // namespace quorvane
