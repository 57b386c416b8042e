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
    const std::set<std::string> files = {
        "/cfg/pwsh", "/a/pwsh", "/b/pwsh", "/c;d/pwsh", "/e/pwsh.exe", "pwsh", "bin/pwsh", "./pwsh", std::string(default_pwsh_path),
    };
    const std::set<std::string> files_without_default = {"/a/pwsh"};
    const std::set<std::string> only_dotnet_tool = {"/home/u/.dotnet/tools/pwsh", "home/u/.dotnet/tools/pwsh"};
    const std::set<std::string> dotnet_tool_and_default = {"/home/u/.dotnet/tools/pwsh", std::string(default_pwsh_path)};
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        std::optional<std::string> path_variable;
        const std::set<std::string>* existing;
        std::optional<std::string> expected;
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
        auto found = find_pwsh(c.configured, c.path_variable, c.home,
                               [&](const fs::path& candidate) { return existing.contains(candidate.string()); });
        std::optional<std::string> answer;
        if (found) answer = found->string();
        EXPECT_EQ(answer, c.expected) << c.name;
    }
}

TEST(PwshLookup, ChecksRealFilesThroughLinksAndPassesOverFolders) {
    TempFolder temp;
    write_text(temp / "real" / "pwsh-binary", "#!/bin/sh\n");
    fs::create_directories(temp / "folder" / "pwsh");
    fs::create_directories(temp / "dangling");
    fs::create_symlink(temp / "nowhere", temp / "dangling" / "pwsh");
    fs::create_directories(temp / "linked");
    fs::create_symlink(temp / "real" / "pwsh-binary", temp / "linked" / "pwsh");
    write_text(temp / "plain" / "pwsh", "#!/bin/sh\n");

    std::string path_variable = (temp / "folder").string() + ":" + (temp / "dangling").string() + ":" +
                                (temp / "linked").string() + ":" + (temp / "plain").string();
    EXPECT_EQ(find_pwsh(std::nullopt, path_variable, std::nullopt), temp / "linked" / "pwsh");

    struct Case {
        fs::path configured;
        bool found;
    };
    const std::vector<Case> cases = {
        {temp / "plain" / "pwsh", true},
        {temp / "linked" / "pwsh", true},
        {temp / "folder" / "pwsh", false},
        {temp / "dangling" / "pwsh", false},
        {temp / "plain" / "missing", false},
    };
    for (const auto& c : cases) {
        // The configured path is used alone, whatever this process's PATH holds.
        auto found = detect_pwsh(c.configured.string());
        EXPECT_EQ(found.has_value(), c.found) << c.configured;
        if (c.found && found) {
            EXPECT_EQ(*found, c.configured);
        }
    }
}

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
    for (const auto& c : cases) EXPECT_EQ(is_pwsh_file_name(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace quorvane
