/*
 * Tests how pwsh is found. find_pwsh's order of rules is checked on a fake file system given as a
 * set of path strings, then find_pwsh and detect_pwsh on real files, links and permissions, then
 * is_pwsh_file_name's test on a path's last component. The cases pin this order: a configured
 * path, once trimmed and not blank, is used alone and must be absolute. Otherwise absolute PATH
 * entries are tried in order, then default_pwsh_path, then .dotnet/tools/pwsh under an absolute
 * home.
 */
#include "terminals/pwsh.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_text;

TEST(PwshLookup, FollowsTheRulesInOrder) {
    // Relative names such as "pwsh", "bin/pwsh" and "./pwsh" exist here, so any case that resolved
    // a relative path would find them and fail.
    const std::set<std::string> files = {
        "/cfg/pwsh", "/a/pwsh", "/b/pwsh", "/c;d/pwsh", "/e/pwsh.exe", "pwsh", "bin/pwsh", "./pwsh", std::string(default_pwsh_path),
    };
    // Holds no default installation, for cases that must find nothing once PATH gives no answer.
    const std::set<std::string> files_without_default = {"/a/pwsh"};
    // The relative copy makes a relative home that was resolved show up as a found file.
    const std::set<std::string> only_dotnet_tool = {"/home/u/.dotnet/tools/pwsh", "home/u/.dotnet/tools/pwsh"};
    const std::set<std::string> dotnet_tool_and_default = {"/home/u/.dotnet/tools/pwsh", std::string(default_pwsh_path)};
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        std::optional<std::string> path_variable;
        const std::set<std::string>* existing;
        std::optional<std::string> expected;
        // Each case sees an absolute home unless it gives its own as the sixth field, where
        // nullopt means no home at all.
        std::optional<std::string> home = "/home/u";
    };
    const std::vector<Case> cases = {
        {"configured file wins over PATH", "/cfg/pwsh", "/a", &files, "/cfg/pwsh"},
        {"configured path is trimmed", "\t /cfg/pwsh\xE3\x80\x80", "/a", &files, "/cfg/pwsh"},
        {"missing configured file is not replaced", "/gone/pwsh", "/a", &files, std::nullopt},
        {"relative configured path is never resolved", "bin/pwsh", "/a", &files, std::nullopt},
        {"bare configured name is never resolved", "pwsh", "/a", &files, std::nullopt},
        {"blank configured path is not configured", " \xC2\xA0 ", "/a", &files, "/a/pwsh"},
        {"empty configured path is not configured", "", "/b", &files, "/b/pwsh"},
        {"first PATH entry with pwsh", std::nullopt, "/none:/b:/a", &files, "/b/pwsh"},
        {"empty and relative entries are passed over", std::nullopt, ":bin:.:./:/a", &files, "/a/pwsh"},
        {"only relative entries fall to the default", std::nullopt, "::bin:.", &files, std::string(default_pwsh_path)},
        {"semicolon is part of a folder name", std::nullopt, "/c;d", &files, "/c;d/pwsh"},
        {"pwsh.exe is not the Linux name", std::nullopt, "/e", &files_without_default, std::nullopt},
        {"no PATH falls to the default", std::nullopt, std::nullopt, &files, std::string(default_pwsh_path)},
        {"nothing anywhere", std::nullopt, "/none:/e", &files_without_default, std::nullopt},
        {"no PATH and no default", std::nullopt, std::nullopt, &files_without_default, std::nullopt},
        {"the .NET tool comes last", std::nullopt, "/none", &only_dotnet_tool, "/home/u/.dotnet/tools/pwsh"},
        {"the .NET tool with no PATH", std::nullopt, std::nullopt, &only_dotnet_tool, "/home/u/.dotnet/tools/pwsh"},
        {"home with a trailing slash", std::nullopt, "/none", &only_dotnet_tool, "/home/u/.dotnet/tools/pwsh", "/home/u/"},
        {"the default comes before the .NET tool", std::nullopt, "/none", &dotnet_tool_and_default, std::string(default_pwsh_path)},
        {"PATH comes before the .NET tool", std::nullopt, "/a", &files, "/a/pwsh"},
        {"a configured path is not replaced by the .NET tool", "/gone/pwsh", "/none", &only_dotnet_tool, std::nullopt},
        {"a relative home is never resolved", std::nullopt, "/none", &only_dotnet_tool, std::nullopt, "home/u"},
        {"no home, no .NET tool", std::nullopt, "/none", &only_dotnet_tool, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto& existing = *c.existing;
        // The fourth argument replaces the file check: a candidate exists only if its string is in
        // the case's set, so no real file is touched.
        auto found = find_pwsh(c.configured, c.path_variable, c.home,
                               [&](const fs::path& candidate) { return existing.contains(candidate.string()); });
        std::optional<std::string> answer;
        // Turned into a string so EXPECT_EQ can compare it with the expected text and print both.
        if (found) answer = found->string();
        EXPECT_EQ(answer, c.expected) << c.name;
    }
}

// The same lookup on real files: a candidate must be a regular file, reached through links, with
// an execute bit. Folders, dangling links and files without execute permission, or links to them,
// are passed over.
TEST(PwshLookup, ChecksRealFilesThroughLinksAndPassesOverWhatCantRun) {
    TempFolder temp;
    auto script = [&](const fs::path& file, fs::perms mode) {
        write_text(file, "#!/bin/sh\n");
        // fs::permissions replaces the mode by default, so each file ends with exactly the mode
        // given.
        fs::permissions(file, mode);
    };
    // Reached only through linked/pwsh; its own name is not pwsh.
    script(temp / "real" / "pwsh-binary", fs::perms(0755));
    // A folder named pwsh exists but must not count as a program.
    fs::create_directories(temp / "folder" / "pwsh");
    fs::create_directories(temp / "dangling");
    fs::create_symlink(temp / "nowhere", temp / "dangling" / "pwsh");
    fs::create_directories(temp / "linked");
    fs::create_symlink(temp / "real" / "pwsh-binary", temp / "linked" / "pwsh");
    script(temp / "plain" / "pwsh", fs::perms(0755));
    // Only the owner's execute bit is set; that is enough to be found.
    script(temp / "owner-only" / "pwsh", fs::perms(0700));
    // A stale copy without its execute permission; 0644 is refused for root too, who needs one
    // execute bit.
    script(temp / "stale" / "pwsh", fs::perms(0644));
    script(temp / "stale-target" / "pwsh-binary", fs::perms(0644));
    fs::create_directories(temp / "stale-link");
    fs::create_symlink(temp / "stale-target" / "pwsh-binary", temp / "stale-link" / "pwsh");

    auto path_of = [&](std::initializer_list<const char*> folders) {
        std::string joined;
        // Each folder is made absolute under the temp folder, since relative PATH entries are
        // passed over.
        for (const char* folder : folders) joined += (joined.empty() ? "" : ":") + (temp / folder).string();
        return joined;
    };
    struct Found {
        const char* name;
        std::string path_variable;
        fs::path expected;
    };
    const Found on_path[] = {
        {"a folder, a dangling link and a stale copy come before a link", path_of({"folder", "dangling", "stale", "linked", "plain"}),
         temp / "linked" / "pwsh"},
        {"a stale copy earlier on PATH is passed over", path_of({"stale", "plain"}), temp / "plain" / "pwsh"},
        {"a link to a stale copy is passed over", path_of({"stale-link", "owner-only"}), temp / "owner-only" / "pwsh"},
    };
    for (const auto& c : on_path) {
        // With no home, no .NET tool can be found, and the real file check is used.
        EXPECT_EQ(find_pwsh(std::nullopt, c.path_variable, std::nullopt), c.expected) << c.name;
    }
    // With nothing that runs on PATH, the default installation is next, never a stale copy.
    auto only_stale = find_pwsh(std::nullopt, path_of({"stale", "stale-link", "folder"}), std::nullopt);
    EXPECT_NE(only_stale, temp / "stale" / "pwsh");
    EXPECT_NE(only_stale, temp / "stale-link" / "pwsh");

    struct Configured {
        fs::path configured;
        bool found;
    };
    const Configured cases[] = {
        {temp / "plain" / "pwsh", true},
        {temp / "linked" / "pwsh", true},
        {temp / "owner-only" / "pwsh", true},
        {temp / "folder" / "pwsh", false},
        {temp / "dangling" / "pwsh", false},
        {temp / "plain" / "missing", false},
        {temp / "stale" / "pwsh", false},
        {temp / "stale-link" / "pwsh", false},
    };
    for (const auto& c : cases) {
        // The configured path is used alone, whatever this process's PATH holds.
        auto found = detect_pwsh(c.configured.string());
        EXPECT_EQ(found.has_value(), c.found) << c.configured;
        // Dereferenced only when present; a missing one has already failed the line above.
        if (c.found && found) {
            EXPECT_EQ(*found, c.configured);
        }
    }
}

// The last component must be "pwsh" or "pwsh.exe", ignoring only ASCII case. A trailing slash
// leaves an empty last component, and backslashes are not separators here, so the Windows path is
// one whole name.
TEST(PwshFileName, LastComponentMustBePwshInAnyAsciiCase) {
    struct Case {
        std::string path;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/pwsh", true},
        {"/opt/PS/PWSH.EXE", true},
        {"/x/Pwsh.Exe", true},
        {"pwsh", true},
        {"/usr/bin/pwsh7", false},
        {"/usr/bin/mypwsh", false},
        {"/usr/bin/pwsh.exe.bak", false},
        {"/usr/bin/pwsh/", false},
        {"/pwsh/bash", false},
        {"/usr/bin/pwsh.sh", false},
        {"C:\\Tools\\pwsh.exe", false},
        // The long s folds to "s" in Unicode, but only ASCII letter case is ignored.
        {"/x/pw\xC5\xBFh", false},
        {"", false},
    };
    // The path itself labels a failing case.
    for (const auto& c : cases) EXPECT_EQ(is_pwsh_file_name(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace quorvane
