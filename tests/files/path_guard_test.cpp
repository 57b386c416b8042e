/*
 * Checks how paths given relative to a Workfolder are resolved and kept inside it.
 * resolve_in_workfolder handles existing items, resolve_file_target an existing or new file, and
 * resolve_child a new name in an existing folder. The file also covers relative_segments,
 * is_within, the path text helpers and resolve_workfolder. The fixture builds a Workfolder in a
 * canonical temp folder with links that stay inside and links that lead out. Each expectation is
 * written relative to that root and checked by expect_result, which compares native strings
 * exactly.
 */
#include "files/path_guard.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/app_state.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_text;

// The same message is used for every way of leaving the Workfolder: "..", a link that leads out,
// or a sibling folder.
constexpr const char* outside = "The path is outside the Workfolder.";

// A Workfolder with links that stay inside it and links that lead out, next to a folder whose
// name begins with the Workfolder's name.
class PathGuard : public ::testing::Test {
protected:
    // "workX" shares the prefix "work", so a plain string prefix check would wrongly accept it.
    // "outside" holds the target that the escaping links point to. A backslash and a colon are put
    // in real file names to show they are ordinary characters here.
    PathGuard() {
        fs::create_directories(m_base / "work" / "a" / "b");
        fs::create_directories(m_base / "workX");
        write_text(m_base / "work" / "a" / "b" / "file.txt", "x");
        write_text(m_base / "work" / "top.txt", "x");
        write_text(m_base / "work" / "back\\slash", "x");
        write_text(m_base / "work" / "with:colon", "x");
        write_text(m_base / "outside" / "secret.txt", "x");
        // Link targets are relative to the link's own folder, so "a/b" stays inside while
        // "../outside" and "../workX" leave the Workfolder.
        fs::create_directory_symlink("a/b", root() / "inside-link");
        fs::create_directory_symlink("../outside", root() / "outside-link");
        fs::create_directory_symlink("../workX", root() / "sibling-link");
        fs::create_symlink("../outside/secret.txt", root() / "file-link-out");
        fs::create_symlink("top.txt", root() / "file-link-in");
        fs::create_symlink("../outside/nothing", root() / "dangling");
        fs::create_symlink("loop", root() / "loop");
    }

    // The functions under test take the root as text, while expectations are built from the path.
    fs::path root() const { return m_base / "work"; }
    std::string root_text() const { return root().string(); }

private:
    // m_temp is declared before m_base, so it already exists when m_base's initializer
    // canonicalises its path.
    TempFolder m_temp;
    // Canonical, so that expected paths compare exactly with what the guard returns.
    fs::path m_base = fs::canonical(m_temp.path());
};

// One expectation: a path relative to the Workfolder's folder, or a message.
struct Expected {
    // A set value means success, and an empty string means the Workfolder folder itself.
    std::optional<std::string> relative;
    std::string message;
};
Expected at(std::string relative) { return {std::move(relative), {}}; }
Expected refused(std::string message) { return {std::nullopt, std::move(message)}; }

// On success the result must equal root joined with the expected relative path, byte for byte. On
// failure only the message is compared.
void expect_result(const Result<fs::path>& result, const Expected& expected, const fs::path& root, std::string_view input) {
    if (expected.relative) {
        ASSERT_TRUE(result) << input << ": " << result.error().message;
        EXPECT_EQ(result->native(), expected.relative->empty() ? root.native() : (root / *expected.relative).native()) << input;
    } else {
        ASSERT_FALSE(result) << input << " gave " << result->native();
        EXPECT_EQ(result.error().message, expected.message) << input;
    }
}

// Repeated slashes, "." and slashes at either end collapse away. Any ".." is refused outright,
// even when it would come back inside, as "../work/top.txt" and "a/.." show. "Not found" repeats
// the input as given. In the NUL case, the 9-byte input plus the 11 bytes of "Not found: " make
// the 20-byte message.
TEST_F(PathGuard, ResolvesExistingItemsInsideTheWorkfolder) {
    const std::pair<std::string, Expected> cases[] = {
        {"", at("")},
        {".", at("")},
        {"/", at("")},
        {"a/b", at("a/b")},
        {"a//b", at("a/b")},
        {"a/./b", at("a/b")},
        {"/a/b/", at("a/b")},
        {"a/b/file.txt", at("a/b/file.txt")},
        // On Linux "\" and ":" are ordinary characters in a name.
        {"back\\slash", at("back\\slash")},
        {"a\\b", refused("Not found: a\\b")},
        {"with:colon", at("with:colon")},
        {"c:x", refused("Not found: c:x")},
        {"..", refused(outside)},
        {"../x", refused(outside)},
        {"a/../b", refused(outside)},
        {"a/..", refused(outside)},
        {"../work/top.txt", refused(outside)},
        // Links are followed to where they lead, and must stay inside.
        {"inside-link", at("a/b")},
        {"inside-link/file.txt", at("a/b/file.txt")},
        {"file-link-in", at("top.txt")},
        {"outside-link", refused(outside)},
        {"outside-link/secret.txt", refused(outside)},
        {"file-link-out", refused(outside)},
        {"sibling-link", refused(outside)},
        {"missing", refused("Not found: missing")},
        {"a/missing/x", refused("Not found: a/missing/x")},
        {"top.txt/x", refused("Not found: top.txt/x")},
        {"dangling", refused("Not found: dangling")},
        {"loop", refused("Not found: loop")},
        // A NUL must not cut the path short to an item that exists.
        {std::string("top.txt\0x", 9), refused(std::string("Not found: top.txt\0x", 20))},
    };
    for (const auto& [relative, expected] : cases) {
        expect_result(resolve_in_workfolder(root_text(), relative), expected, root(), relative);
    }
}

// The root must exist and be a folder. A trailing slash after a file is still refused, and so are
// a relative "work" and an empty root. A root reached through a link resolves into the folder the
// link leads to, so the result starts with the real root.
TEST_F(PathGuard, TheWorkfolderFolderItselfMustResolve) {
    const std::pair<std::string, std::string> refused_roots[] = {
        {root_text() + "/gone", "Folder not found: " + root_text() + "/gone"},
        {root_text() + "/top.txt/", "Folder not found: " + root_text() + "/top.txt/"},
        {"work", "Folder not found: work"},
        {"", "Folder not found: "},
    };
    for (const auto& [root_given, message] : refused_roots) {
        auto result = resolve_in_workfolder(root_given, "a");
        ASSERT_FALSE(result) << root_given;
        EXPECT_EQ(result.error().message, message);
    }

    // A Workfolder stored through a link works in the folder the link leads to.
    fs::create_directory_symlink(root(), root().parent_path() / "work-link");
    auto through_link = resolve_in_workfolder((root().parent_path() / "work-link/").string(), "inside-link");
    ASSERT_TRUE(through_link) << through_link.error().message;
    EXPECT_EQ(through_link->native(), (root() / "a" / "b").native());
}

TEST_F(PathGuard, TheFileSystemRootHoldsEverything) {
    // With "/" as the root, the absolute path without its leading slash is resolved and comes back
    // unchanged.
    auto result = resolve_in_workfolder("/", (root() / "a" / "b").relative_path().string());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->native(), (root() / "a" / "b").native());
}

// An existing item is followed to where it really is. Otherwise the last segment is checked as a
// new name inside an existing folder, so "new/" fails with the empty-name message while "a/" gives
// the folder "a". A link at the final name that leads out, or dangles, is refused as outside.
TEST_F(PathGuard, FileTargetIsTheExistingItemOrANewOneInAFolder) {
    const std::pair<std::string, Expected> cases[] = {
        {"top.txt", at("top.txt")},
        {"file-link-in", at("top.txt")},
        {"inside-link/file.txt", at("a/b/file.txt")},
        {"new.txt", at("new.txt")},
        {"a/b/new.txt", at("a/b/new.txt")},
        {"inside-link/new.txt", at("a/b/new.txt")},
        {"missing/new.txt", refused("Not found: missing")},
        {"top.txt/b", refused("The target is not a folder.")},
        // The message of the new-file attempt, not of the lookup of an existing one.
        {"a:b", refused("A name can't contain \":\".")},
        {"new\\name.txt", refused("A name can't contain \"\\\".")},
        {"a/", at("a")},
        {"new/", refused("The name can't be empty.")},
        {"a/CON.txt", refused("\"CON\" is reserved by Windows.")},
        {"../new.txt", refused(outside)},
        {"outside-link/new.txt", refused(outside)},
        {"sibling-link/new.txt", refused(outside)},
        // A link standing at the name would take the write out of the Workfolder.
        {"file-link-out", refused(outside)},
        {"dangling", refused(outside)},
    };
    for (const auto& [relative, expected] : cases) {
        expect_result(resolve_file_target(root_text(), relative), expected, root(), relative);
    }
}

TEST_F(PathGuard, ChildIsANewNameInAnExistingFolder) {
    struct Case {
        std::string parent;
        std::string name;
        Expected expected;
    };
    // The parent is resolved as an existing folder and the name is validated, but the result is
    // parent plus name without following it. That is why "file-link-in" stays itself, while
    // "file-link-out" and "loop" are still refused.
    const Case cases[] = {
        {"", "new", at("new")},
        {"a/b", "new folder", at("a/b/new folder")},
        {"inside-link", "new", at("a/b/new")},
        // Not canonicalised: the link itself, which leads inside.
        {"", "file-link-in", at("file-link-in")},
        {"", "top.txt", at("top.txt")},
        {"top.txt", "new", refused("The target is not a folder.")},
        {"missing", "new", refused("Not found: missing")},
        {"..", "new", refused(outside)},
        {"", "..", refused("A name can't end with a dot or a space.")},
        {"", "a/b", refused("A name can't contain \"/\".")},
        {"outside-link", "new", refused(outside)},
        {"", "file-link-out", refused(outside)},
        {"", "loop", refused(outside)},
    };
    for (const auto& c : cases) {
        expect_result(resolve_child(root_text(), c.parent, c.name), c.expected, root(), c.parent + " + " + c.name);
    }
    // The name is checked before the folder is looked for.
    auto result = resolve_child(root_text() + "/gone", "", "a?");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "A name can't contain \"?\".");
}

TEST(RelativeSegments, OnlySlashSeparatesAndDotDotIsRefused) {
    using Segments = std::vector<std::string>;
    // Only "/" separates segments, and empty and "." segments are dropped. A ".." segment refuses
    // the whole path, while dots inside a longer name, such as "..." or "b..", are kept.
    const std::pair<std::string, std::optional<Segments>> cases[] = {
        {"", Segments{}},
        {"/./", Segments{}},
        {"/a//b/./c/", Segments{"a", "b", "c"}},
        {"a\\b", Segments{"a\\b"}},
        {"c:x/y", Segments{"c:x", "y"}},
        {"...", Segments{"..."}},
        {"..a/b..", Segments{"..a", "b.."}},
        {"..", std::nullopt},
        {"a/../a", std::nullopt},
        {"a/..", std::nullopt},
    };
    for (const auto& [relative, segments] : cases) {
        auto result = relative_segments(relative);
        if (segments) {
            ASSERT_TRUE(result) << relative;
            EXPECT_EQ(*result, *segments) << relative;
        } else {
            ASSERT_FALSE(result) << relative;
            EXPECT_EQ(result.error().message, outside) << relative;
        }
    }
}

TEST(IsWithin, ComparesWholeComponents) {
    struct Case {
        const char* folder;
        const char* item;
        bool within;
    };
    // Containment is judged by whole components and with case kept, so "/a" holds "/a/b" but not
    // "/ab" or "/A/b".
    const Case cases[] = {
        {"/a", "/a", true},      {"/a", "/a/b", true},  {"/a", "/ab", false},  {"/a/b", "/a", false},
        {"/a", "/A/b", false},   {"/", "/", true},      {"/", "/x/y", true},   {"/a/b", "/a/bc/d", false},
        {"/a/b", "/a/b/c", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_within(c.folder, c.item), c.within) << c.folder << " / " << c.item;
}

TEST(PathText, DisplayAndCompareExactly) {
    EXPECT_EQ(display_path("/home/u/Work"), "/home/u/Work");
    EXPECT_EQ(display_path("/home/u/\xFF" "x"), "/home/u/\uFFFDx");
    // same_path compares the text exactly: no case folding, no collapsing of "//", and two
    // different invalid bytes stay different even though display_path would show both as U+FFFD.
    const std::tuple<const char*, const char*, bool> pairs[] = {
        {"/home/u/Work", "/home/u/Work", true},
        {"/home/u/Work", "/home/u/work", false},
        {"/home/u/\u00C9", "/home/u/\u00E9", false},
        {"/home/u//Work", "/home/u/Work", false},
        {"/home/u/\xFF", "/home/u/\xFE", false},
    };
    for (const auto& [a, b, same] : pairs) EXPECT_EQ(same_path(a, b), same) << a << " / " << b;
}

TEST(ResolveWorkfolder, CopiesTheFirstMatchWithNormalisedPatterns) {
    AppState state;
    // Two entries have the id "one". The first wins, so the path is "/home/u/One" and not
    // "/second".
    state.workfolders.with([](WorkfolderFile& file) {
        file.workfolders = {
            Workfolder{.id = "other", .path = "/elsewhere"},
            Workfolder{.id = "one",
                       .path = "/home/u/One",
                       .exclude = {"  Node_Modules \t", "", "   ", "\u00A0*.LOG", "\u0130"},
                       .show_hidden = true},
            Workfolder{.id = "one", .path = "/second"},
        };
    });
    auto ref = resolve_workfolder(state, "one");
    ASSERT_TRUE(ref) << ref.error().message;
    EXPECT_EQ(ref->path, "/home/u/One");
    // Each pattern is trimmed of spaces, tab and no-break space, blank ones are dropped, and the
    // rest are fully lower-cased, which turns U+0130 into "i" followed by U+0307.
    EXPECT_EQ(ref->exclude, (std::vector<std::string>{"node_modules", "*.log", "i\u0307"}));
    EXPECT_TRUE(ref->show_hidden);

    // Ids match exactly: a case change, a prefix, an empty id or a trailing space all give
    // "Workfolder not found."
    for (const char* id : {"ONE", "on", "", "one "}) {
        auto missing = resolve_workfolder(state, id);
        ASSERT_FALSE(missing) << id;
        EXPECT_EQ(missing.error().message, "Workfolder not found.");
    }
}

}  // namespace
}  // namespace quorvane
