/*
 * Checks how the child environment is built from our own entries and added ones. same_variable
 * decides whether two entries name one variable. child_environment uses it to drop each of ours
 * that an added entry names, then appends the added entries in their given order.
 */
#include "platform/child_environment.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(ChildEnvironment, AnEntryNamesOnlyItsOwnVariable) {
    struct Case {
        const char* entry;
        const char* other;
        bool same;
    };
    // The name is what comes before the first "=", or the whole entry when it has none. Names
    // match case-sensitively and in full, so "PAT" and "PATHEXT" are not "PATH", while "=x" and
    // "=y" share an empty name.
    const Case cases[] = {
        {"PATH=/bin", "PATH=/usr/bin", true},
        {"PATH=/bin", "PATH", true},
        {"PATH", "PATH=/bin", true},
        {"PATH", "PATH", true},
        {"PATH=", "PATH=/bin", true},
        {"PATH=/bin", "HOME", false},
        {"PATH=/bin", "PATHEXT=.exe", false},
        {"PATHEXT=.exe", "PATH", false},
        {"PATH=/bin", "PAT", false},
        {"PAT=1", "PATH=/bin", false},
        {"path=/bin", "PATH=/bin", false},
        {"A=B=C", "A=X", true},
        {"A=B=C", "A=B", true},
        {"=x", "=y", true},
        {"=x", "PATH", false},
        {"", "PATH", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_variable(c.entry, c.other), c.same) << c.entry << " against " << c.other;
}

TEST(ChildEnvironment, AddedEntriesReplaceOnlyTheVariablesTheyName) {
    const std::vector<std::string_view> ours = {"HOME=/home/u", "TERM=dumb", "PATH=/bin", "PATHEXT=.exe", "LANG"};
    EXPECT_EQ(child_environment(ours, {"TERM=xterm-256color"}),
              (std::vector<std::string>{"HOME=/home/u", "PATH=/bin", "PATHEXT=.exe", "LANG", "TERM=xterm-256color"}));
    // A name without "=" takes its own variable's place, and no other's.
    EXPECT_EQ(child_environment(ours, {"PATH", "LANG=C.UTF-8"}),
              (std::vector<std::string>{"HOME=/home/u", "TERM=dumb", "PATHEXT=.exe", "PATH", "LANG=C.UTF-8"}));
    EXPECT_EQ(child_environment(ours, {}), (std::vector<std::string>{"HOME=/home/u", "TERM=dumb", "PATH=/bin", "PATHEXT=.exe", "LANG"}));
}

}  // namespace
}  // namespace quorvane
