/*
 * Tests reading and writing the Workfolder List and the settings records. The parse_ helpers feed
 * the strict JSON reader into read_workfolder_file or read_settings, as loading a file would.
 * save_workfolders writes workfolders.json through a StoreGuard. The cases pin down the exact
 * written layout, the defaults for absent keys, which mismatches refuse a whole file, and the
 * compact reply form from to_json.
 */
#include "base/records.hpp"

#include <gtest/gtest.h>

#include "base/json_strict.hpp"
#include "base/store.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;
using testing::read_text;

Result<WorkfolderFile> parse_workfolders(std::string_view text) {
    auto document = parse_json_strict(text);
    // A document fault stops here, before the record reader runs, so duplicate keys and malformed
    // text are refused at this step.
    if (!document) return fail(document.error());
    return read_workfolder_file(*document);
}

Result<Settings> parse_settings(std::string_view text) {
    auto document = parse_json_strict(text);
    if (!document) return fail(document.error());
    return read_settings(*document);
}

// Every field is set away from its default and the middle link is left empty, so the round trip
// below shows that an empty link keeps its slot.
Workfolder sample_workfolder() {
    Workfolder w;
    w.id = "6f1c1c36-1f5e-4b7e-9a51-0b8f6f3b2a10";
    w.name = "Site";
    w.path = "/home/u/site";
    w.color = "teal";
    // The three links fill repo, project and drive in that order, as the written form below shows.
    w.links = {"https://github.com/u/site", "", "https://drive.google.com/x"};
    w.description = "caf\xC3\xA9";
    w.todo = "- ship\n- rest";
    w.exclude = {"node_modules", "*.log"};
    w.show_hidden = true;
    return w;
}

TEST(Records, WorkfolderFileIsWrittenInDeclaredOrder) {
    TempFolder temp;
    StoreGuard guard;
    // The version is 7. The second entry uses designated initialisers, leaving every other field
    // at its default, which is what its written object shows.
    WorkfolderFile file{7, {sample_workfolder()}};
    file.workfolders.push_back(Workfolder{.id = "b", .name = "Bare", .path = "/b"});
    ASSERT_TRUE(save_workfolders(temp.path(), guard, file));
    // Keys follow the record's declared order, not alphabetical order, every key is written even
    // when empty or null, and the text ends without a final line feed.
    EXPECT_EQ(read_text(temp / "workfolders.json"), R"({
  "version": 7,
  "workfolders": [
    {
      "id": "6f1c1c36-1f5e-4b7e-9a51-0b8f6f3b2a10",
      "name": "Site",
      "path": "/home/u/site",
      "color": "teal",
      "links": {
        "repo": "https://github.com/u/site",
        "project": "",
        "drive": "https://drive.google.com/x"
      },
      "description": "café",
      "todo": "- ship\n- rest",
      "exclude": [
        "node_modules",
        "*.log"
      ],
      "showHidden": true
    },
    {
      "id": "b",
      "name": "Bare",
      "path": "/b",
      "color": null,
      "links": {
        "repo": "",
        "project": "",
        "drive": ""
      },
      "description": "",
      "todo": "",
      "exclude": [],
      "showHidden": false
    }
  ]
})");
    auto back = parse_workfolders(read_text(temp / "workfolders.json"));
    ASSERT_TRUE(back);
    // The comparison covers the whole file, so any field the write or the read drops or alters
    // fails here.
    EXPECT_EQ(*back, file);
}

TEST(Records, RepliesAreCompactWithEveryKey) {
    Workfolder bare{.id = "i", .name = "n", .path = "/p"};
    // The reply form uses the same key order and writes out defaults, but with no indentation.
    EXPECT_EQ(to_json(bare).dump(),
              R"({"id":"i","name":"n","path":"/p","color":null,"links":{"repo":"","project":"","drive":""},"description":"","todo":"","exclude":[],"showHidden":false})");
    EXPECT_EQ(to_json(std::vector<Workfolder>{}).dump(), "[]");
    EXPECT_EQ(to_json(Settings{}).dump(), R"({"themeMode":"system","pwshPath":null,"editorFontSize":14,"terminalFontSize":14})");
}

TEST(Records, WorkfolderReadingFillsDefaults) {
    // An unknown key such as extra is ignored, and a partial links object fills the rest with
    // empty strings. Key order in the input does not matter, and two entries sharing an id both
    // load.
    auto file = parse_workfolders(R"({"workfolders": [{"id": "a", "name": "A", "path": "/a", "links": {"repo": "r"}, "color": "mauve", "extra": 1},
                                                     {"path": "/b", "name": "  B  ", "id": "a", "color": null}], "version": 3})");
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->version, 3u);
    ASSERT_EQ(file->workfolders.size(), 2u);
    const auto& a = file->workfolders[0];
    EXPECT_EQ(a.links, (WorkfolderLinks{"r", "", ""}));
    EXPECT_EQ(a.color, "mauve") << "a colour outside the palette loads unchanged";
    EXPECT_EQ(a.description, "");
    EXPECT_TRUE(a.exclude.empty());
    EXPECT_FALSE(a.show_hidden);
    EXPECT_EQ(file->workfolders[1].name, "  B  ") << "values are not validated on reading";
    EXPECT_FALSE(file->workfolders[1].color);
}

TEST(Records, WorkfolderFileRefusals) {
    // Each text must be refused as a whole. The causes are: a missing version or list, a top level
    // that is not an object, or a version that is negative, too large or written as a float. A
    // missing path, a null description or links (unlike color, which may be null), a field of the
    // wrong type, a duplicate key, or a list entry that is not an object are refused too.
    const char* cases[] = {
        R"({"version": 1})",
        R"({"workfolders": []})",
        R"([])",
        R"({"version": -1, "workfolders": []})",
        R"({"version": 4294967296, "workfolders": []})",
        R"({"version": 1.0, "workfolders": []})",
        R"({"version": 1, "workfolders": {}})",
        R"({"version": 1, "workfolders": [{"id": "a", "name": "A"}]})",
        R"({"version": 1, "workfolders": [{"id": "a", "name": "A", "path": "/a", "description": null}]})",
        R"({"version": 1, "workfolders": [{"id": "a", "name": "A", "path": "/a", "links": null}]})",
        R"({"version": 1, "workfolders": [{"id": "a", "name": "A", "path": "/a", "links": {"repo": 5}}]})",
        R"({"version": 1, "workfolders": [{"id": "a", "name": "A", "path": "/a", "exclude": ["x", 1]}]})",
        R"({"version": 1, "workfolders": [{"id": "a", "name": "A", "path": "/a", "showHidden": "yes"}]})",
        R"({"version": 1, "workfolders": [{"id": "a", "name": "A", "path": "/a", "color": 3}]})",
        R"({"version": 1, "workfolders": [{"id": "a", "id": "b", "name": "A", "path": "/a"}]})",
        R"({"version": 1, "workfolders": [17]})",
    };
    for (const char* text : cases) EXPECT_FALSE(parse_workfolders(text)) << text;
}

TEST(Records, SettingsReading) {
    struct Case {
        const char* text;
        Settings expected;
    };
    // themeMode is kept as written with no case change, unknown keys are ignored, and font sizes
    // of 0 and 255 are accepted.
    const Case accepted[] = {
        {"{}", Settings{}},
        {R"({"editorFontSize": 40})", Settings{.editor_font_size = 40}},
        {R"({"themeMode": "Dark", "pwshPath": null, "terminalFontSize": 0, "other": [1]})",
         Settings{.theme_mode = "Dark", .terminal_font_size = 0}},
        {R"({"pwshPath": "/usr/bin/pwsh", "editorFontSize": 255})", Settings{.pwsh_path = "/usr/bin/pwsh", .editor_font_size = 255}},
    };
    for (const auto& c : accepted) {
        auto settings = parse_settings(c.text);
        ASSERT_TRUE(settings) << c.text << ": " << settings.error().message;
        EXPECT_EQ(*settings, c.expected) << c.text;
    }
    // A font size that is too large, as 300 is, negative or fractional is refused; themeMode may
    // not be null although pwshPath may.
    for (const char* text : {R"({"editorFontSize": 300})", R"({"editorFontSize": -1})", R"({"editorFontSize": 14.5})",
                             R"({"themeMode": null})", R"({"themeMode": 1})", R"({"pwshPath": 5})", R"([])"}) {
        EXPECT_FALSE(parse_settings(text)) << text;
    }
}

TEST(Records, SaveFailureNamesTheWorkfolderList) {
    TempFolder temp;
    StoreGuard guard;
    // A non-empty folder holds the file's name, so no file can be put there; the message names the
    // list and gives the cause after the colon.
    std::filesystem::create_directories(temp / "workfolders.json" / "in-the-way");
    auto saved = save_workfolders(temp.path(), guard, WorkfolderFile{});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.starts_with("Could not save the Workfolder List: ")) << saved.error().message;
}

TEST(Records, ProtectedListIsNotOverwritten) {
    TempFolder temp;
    StoreGuard guard;
    testing::write_text(temp / "workfolders.json", "kept");
    // Once the path is protected on this guard, the save is refused and the existing bytes stay as
    // they were.
    guard.protect(temp / "workfolders.json");
    auto saved = save_workfolders(temp.path(), guard, WorkfolderFile{});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.starts_with("Could not save the Workfolder List: ")) << saved.error().message;
    EXPECT_EQ(read_text(temp / "workfolders.json"), "kept");
}

TEST(Records, Palette) {
    // Palette names match case-sensitively and the empty string is not one, although reading
    // accepts any colour string, as shown above.
    EXPECT_TRUE(is_palette_color("slate"));
    EXPECT_FALSE(is_palette_color("Slate"));
    EXPECT_FALSE(is_palette_color(""));
}

}  // namespace
}  // namespace quorvane
