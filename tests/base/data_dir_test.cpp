/*
 * Checks how the data folder is chosen: first the rule order of choose_data_dir, then data_dir
 * reading the environment. When the temporary folder is used, each case runs data_dir in a child
 * with a fresh TMPDIR and checks two things. The folder chosen, or the error message, must match
 * the expected text. A folder that is chosen must have mode exactly 0700.
 */
#include "base/data_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

TEST(DataDir, FirstRuleThatAppliesWins) {
    struct Case {
        const char* what;
        DataDirInputs in;
        std::filesystem::path expected;
    };
    // An empty optional is an unset variable, unlike an empty string, which counts as explicit for
    // the first input.
    const std::optional<std::string> unset;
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
    EXPECT_EQ(data_dir().value(), std::filesystem::path(std::getenv("QUORVANE_DATA_DIR")));
}

// With neither a home nor a desktop data folder, the data folder lies in the shared temporary
// folder, where another user may have put something first: only a real folder of the user's,
// private to them, is used. Each case runs in a child, whose environment the test may change.
TEST(DataDir, ATemporaryDataFolderIsTheUsersOwnPrivateFolder) {
    namespace fs = std::filesystem;
    // expected holds "{temp}", which is replaced by the child's temporary folder before comparing.
    struct Case {
        const char* what;
        std::function<void(const fs::path& temp)> prepare;
        std::string expected;  // the folder chosen, or the start of the message
    };
    const unsigned uid = ::getuid();
    // lchown changes the entry itself, not what a link points to. When ownership can't be given
    // away, the thrown message becomes the case's returned text.
    const auto foreign = [](const fs::path& entry) {
        if (::lchown(entry.c_str(), 4242, 4242) != 0) throw std::runtime_error("skip: can't give a folder to another user");
    };
    // A missing folder is created and must come out 0700. A 0755 folder, a link (even to a private
    // folder) and a plain file are refused. A folder owned by someone else makes data_dir use a
    // name suffixed with the user's id.
    const Case cases[] = {
        {"missing: made private", [](const fs::path&) {}, "{temp}/Quorvane"},
        {"the user's private folder", [](const fs::path& t) { fs::create_directory(t / "Quorvane"); ::chmod((t / "Quorvane").c_str(), 0700); },
         "{temp}/Quorvane"},
        {"open to others", [](const fs::path& t) { fs::create_directory(t / "Quorvane"); ::chmod((t / "Quorvane").c_str(), 0755); },
         "The data folder {temp}/Quorvane can't be used: its mode is 0755, not 0700."},
        {"a link to a private folder", [](const fs::path& t) { fs::create_directory(t / "elsewhere"); ::chmod((t / "elsewhere").c_str(), 0700);
                                                                  fs::create_directory_symlink(t / "elsewhere", t / "Quorvane"); },
         "The data folder {temp}/Quorvane can't be used: it is a link."},
        {"a file", [](const fs::path& t) { testing::write_text(t / "Quorvane", "x"); },
         "The data folder {temp}/Quorvane can't be used: it is not a folder."},
        {"another user's: the user's own beside it",
         [&](const fs::path& t) { fs::create_directory(t / "Quorvane"); foreign(t / "Quorvane"); }, fmt::format("{{temp}}/Quorvane-{}", uid)},
        {"another user's, and the user's own name taken too",
         [&](const fs::path& t) {
             // Both names are made 0700 first, so ownership is the only rule the folders break and
             // the message must name it.
             for (auto name : {std::string("Quorvane"), fmt::format("Quorvane-{}", uid)}) {
                 fs::create_directory(t / name);
                 ::chmod((t / name).c_str(), 0700);
                 foreign(t / name);
             }
         },
         fmt::format("The data folder {{temp}}/Quorvane-{} can't be used: it belongs to another user.", uid)},
    };
    for (const auto& c : cases) {
        // The child returns an empty string when every check passes, otherwise one line per failed
        // check.
        report(testing::in_mount_namespace([&]() -> std::string {
            testing::TempFolder temp;
            try {
                c.prepare(temp.path());
            } catch (const std::runtime_error& e) {
                return e.what();
            }
            ::setenv("TMPDIR", temp.path().c_str(), 1);
            for (auto name : {"QUORVANE_DATA_DIR", "HOME", "XDG_DATA_HOME"}) ::unsetenv(name);
            auto chosen = data_dir();
            std::string expected = c.expected;
            // 6 is the length of "{temp}", and each expected string holds it exactly once.
            expected.replace(expected.find("{temp}"), 6, temp.path().string());
            std::string failures;
            const std::string got = chosen ? chosen->string() : chosen.error().message;
            if (got != expected) failures += fmt::format("{}: got \"{}\", expected \"{}\"\n", c.what, got, expected);
            if (chosen) {
                // lstat reports on the chosen entry itself, and 07777 keeps the permission bits
                // plus the setuid, setgid and sticky bits, so any extra bit fails the 0700 check.
                struct stat info{};
                ::lstat(chosen->c_str(), &info);
                if ((info.st_mode & 07777) != 0700) failures += fmt::format("{}: mode {:o}\n", c.what, info.st_mode & 07777);
            }
            return failures;
        }));
    }
}

}  // namespace
}  // namespace quorvane
