/*
 * Checks how choose_data_dir picks the data folder from a DataDirInputs value: an explicit folder
 * first, then an absolute desktop data folder, then the home folder, then the temporary folder. It
 * also checks that data_dir follows QUORVANE_DATA_DIR.
 */
#include "app/data_dir.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(DataDir, FirstRuleThatAppliesWins) {
    struct Case {
        const char* what;
        DataDirInputs in;
        std::filesystem::path expected;
    };
    // An empty optional stands for a variable that is not set, which is treated differently from
    // one set to the empty string.
    const std::optional<std::string> unset;
    // In the last case the temporary folder belongs to user 0, not to the running user 1000, so
    // the name gets the user's id appended: "/tmp/Quorvane-1000".
    const Case cases[] = {
        {"explicit folder, unchanged", {"/srv/q", "/x", "/home/u", "/tmp", 1000, {}}, "/srv/q"},
        {"explicit but empty still counts", {"", "/x", "/home/u", "/tmp", 1000, {}}, ""},
        {"desktop data folder", {unset, "/data", "/home/u", "/tmp", 1000, {}}, "/data/Quorvane"},
        {"empty XDG_DATA_HOME falls back to home", {unset, "", "/home/u", "/tmp", 1000, {}}, "/home/u/.local/share/Quorvane"},
        {"relative XDG_DATA_HOME is ignored", {unset, "rel", "/home/u", "/tmp", 1000, {}}, "/home/u/.local/share/Quorvane"},
        {"no home: temporary folder", {unset, unset, unset, "/tmp", 1000, {}}, "/tmp/Quorvane"},
        {"temporary folder that is ours", {unset, unset, "", "/tmp", 1000, 1000u}, "/tmp/Quorvane"},
        {"temporary folder of another user", {unset, unset, unset, "/tmp", 1000, 0u}, "/tmp/Quorvane-1000"},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_data_dir(c.in), c.expected) << c.what;
}

TEST(DataDir, FollowsTheEnvironment) {
    // The test runner sets QUORVANE_DATA_DIR for every test process.
    EXPECT_EQ(data_dir(), std::filesystem::path(std::getenv("QUORVANE_DATA_DIR")));
}

}  // namespace
}  // namespace quorvane
