/*
 * Checks how failed_during builds an error from an operation and its cause. The message is the
 * operation's lead, a colon and the cause's message; the code is the cause's; the operation name
 * is the given one. fail_during returns the same error as a failure, and nesting keeps the
 * outermost name.
 */
#include "platform/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(FailedDuring, ComposesTheMessageFromTheLeadAndTheCause) {
    struct Case {
        Operation operation;
        Error cause;
        std::string message;
        int code;
    };
    // A system error's message is the system's text for the errno followed by "(os error N)", so
    // ENOSPC, 28 here, gives "No space left on device (os error 28)".
    const Case cases[] = {
        {{"save settings", "Could not save the settings"}, system_error(ENOSPC),
         "Could not save the settings: No space left on device (os error 28)", ENOSPC},
        {{"start terminal", "Could not start the terminal"}, system_error(EACCES),
         "Could not start the terminal: Permission denied (os error 13)", EACCES},
        // A cause of our own wording has no code, and the composed error has none either.
        {{"save session", "Could not save the session"}, Error{"store path has no folder"},
         "Could not save the session: store path has no folder", 0},
        {{"write terminal input", "Terminal input failed"}, Error{"the input is too large", 0},
         "Terminal input failed: the input is too large", 0},
        {{"make data folder", "The data folder /d can't be made"}, system_error(ENOTDIR),
         "The data folder /d can't be made: Not a directory (os error 20)", ENOTDIR},
    };
    for (const auto& c : cases) {
        const Error composed = failed_during(c.operation, c.cause);
        EXPECT_EQ(composed.message, c.message);
        EXPECT_EQ(composed.code, c.code) << c.message;
        EXPECT_EQ(composed.operation, c.operation.name) << c.message;
    }
}

TEST(FailedDuring, TheOuterOperationIsTheOneNamed) {
    // A step that failed inside another operation is logged as what the user asked for.
    const Error inner = failed_during({"write backup", "Unsaved Backup failed"}, system_error(EIO));
    // The inner error becomes the cause, so its whole message follows the outer lead, and its
    // code, EIO, is carried up unchanged.
    const Error outer = failed_during({"save session", "Could not save the session"}, inner);
    EXPECT_EQ(outer.operation, "save session");
    EXPECT_EQ(outer.message, "Could not save the session: Unsaved Backup failed: Input/output error (os error 5)");
    EXPECT_EQ(outer.code, EIO);
}

TEST(FailedDuring, FailWrapsTheSameError) {
    auto failed = fail_during({"list processes", "Process list failed"}, system_error(ESRCH));
    EXPECT_EQ(failed.error().message, "Process list failed: No such process (os error 3)");
    EXPECT_EQ(failed.error().operation, "list processes");
    // Errors made without an operation name none.
    EXPECT_EQ(fail("Invalid backup id.").error().operation, "");
    EXPECT_EQ(system_error(ENOENT).operation, "");
}

}  // namespace
}  // namespace quorvane
