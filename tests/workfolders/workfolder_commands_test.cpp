/*
 * Drives the Workfolder commands through the Harness and checks both their answers and what lands
 * in workfolders.json. Alongside them it tests the helpers that name a folder, read a mount table
 * and decode label links. WorkfolderTest seeds three Workfolders whose folders one, two and three
 * exist beside the data folder, so every test starts from the same list and file. Throughout, a
 * refused call must leave the in-memory list and the saved bytes as they were, and an accepted one
 * must show in the answer, the list and the file. WorkfolderTerminalTest adds terminals to show
 * that removing a Workfolder reaches its shells only when the save succeeds.
 */
#include "workfolders/workfolders.hpp"

#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "files/shell_ops.hpp"
#include "platform/mounts.hpp"
#include "support/harness.hpp"
#include "support/outcome.hpp"
#include "support/seed.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::error_of;
using testing::read_text;
using testing::seed_data_folder;
using testing::workfolder_record;
using testing::write_text;

namespace fs = std::filesystem;

// How long to wait for a terminal's exit event before the test counts it as missing.
constexpr auto event_timeout = std::chrono::seconds(20);
const std::string pwsh_stand_in = std::string(QUORVANE_TEST_FIXTURES) + "/pwsh";
// Shaped like the ids that add generates: hex groups of 8-4-4-4-12, with 4 opening the third group
// and 8 the fourth.
const std::string first_id = "11111111-1111-4111-8111-111111111111";
const std::string second_id = "22222222-2222-4222-8222-222222222222";
const std::string third_id = "33333333-3333-4333-8333-333333333333";

// Builds long inputs. With "é", two bytes in UTF-8, the byte count is twice the count of code
// points, and code points are what the length limits count.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

std::vector<std::string> ids_of(const ordered_json& list) {
    std::vector<std::string> ids;
    for (const auto& w : list) ids.push_back(w["id"]);
    return ids;
}

// A data folder holding Workfolders for the folders one, two and three beside it, each created.
void seed_three(const fs::path& data) {
    std::vector<json> list;
    for (auto [id, name] : {std::pair{first_id, "one"}, {second_id, "two"}, {third_id, "three"}}) {
        auto folder = data.parent_path() / name;
        fs::create_directories(folder);
        // Stored by canonical path, the form add and set_path produce, so seeded records look like
        // records the commands made.
        list.push_back(workfolder_record(id, name, fs::canonical(folder)));
    }
    seed_data_folder(data, list, {{"pwshPath", pwsh_stand_in}});
}

class WorkfolderTest : public ::testing::Test {
protected:
    WorkfolderTest() : h([](const fs::path& data) { seed_three(data); }) {}

    // A new folder beside the data folder, by its canonical path: the form Workfolders store.
    fs::path folder(const std::string& name) {
        auto path = h.temp() / name;
        fs::create_directories(path);
        // create_directories does nothing for an existing folder, so folder("one") returns the
        // canonical path of the seeded folder.
        return fs::canonical(path);
    }

    // The canonical path of an existing item beside the data folder.
    std::string beside(const std::string& name) { return fs::canonical(h.temp() / name).string(); }

    ordered_json list() {
        auto answer = h.call("workfolders_list");
        EXPECT_TRUE(answer) << error_of(answer);
        return answer ? *answer : ordered_json();
    }

    // What the program wrote to workfolders.json, "" when it wrote nothing.
    std::string saved() {
        auto file = h.data_folder() / "workfolders.json";
        // Comparing saved() before and after a call also catches a file being created where none
        // was.
        return fs::is_regular_file(file) ? read_text(file) : std::string();
    }

    Harness h;
};

TEST_F(WorkfolderTest, ListAnswersTheWorkfoldersInTheirOrder) {
    auto answer = list();
    EXPECT_EQ(ids_of(answer), (std::vector<std::string>{first_id, second_id, third_id}));
    EXPECT_EQ(answer[0]["name"], "one");
    EXPECT_TRUE(answer[0]["color"].is_null());
}

TEST_F(WorkfolderTest, AddedWorkfolderIsSavedWithDefaults) {
    auto path = folder("Project A");
    auto answer = h.call("workfolder_add", {{"path", path.string()}});
    ASSERT_TRUE(answer) << error_of(answer);
    EXPECT_EQ((*answer)["kind"], "added");
    // ordered_json keeps key order, so this checks that kind is the first key of the answer.
    EXPECT_EQ(answer->begin().key(), "kind");

    auto added = (*answer)["workfolder"];
    // The id must have the version-4 UUID form; it is then erased so the rest of the record can be
    // compared exactly.
    EXPECT_TRUE(std::regex_match(added["id"].get<std::string>(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << added["id"];
    added.erase("id");
    // A dump of ordered_json compares key order as well as values. Every field besides name and
    // path takes its default.
    EXPECT_EQ(added.dump(), ordered_json::parse(R"({"name": "Project A", "path": ")" + path.string() +
                                                R"(", "color": null, "links": {"repo": "", "project": "", "drive": ""},
                                                   "description": "", "todo": "", "exclude": [], "showHidden": false})")
                                .dump());

    auto stored = json::parse(saved());
    // The new record is appended: it is fourth in the file and last in the list.
    ASSERT_EQ(stored["workfolders"].size(), 4u);
    EXPECT_EQ(stored["workfolders"][3]["id"], (*answer)["workfolder"]["id"]);
    EXPECT_EQ(ids_of(list()).back(), (*answer)["workfolder"]["id"]);
}

TEST_F(WorkfolderTest, SameFolderByAnotherSpellingIsADuplicate) {
    auto path = folder("one");
    fs::create_directories(path / "sub");
    fs::create_directory_symlink(path, h.temp() / "link-to-one");
    const std::string before = saved();
    // Trailing, doubled and dot separators, a .. step and a link all resolve to the canonical path
    // of the first seeded folder, so each spelling answers duplicate with first_id.
    for (const auto& spelling : {path.string(), path.string() + "/", path.string() + "//", path.string() + "/.", path.string() + "/sub/..",
                                 (h.temp() / "link-to-one").string(), (h.temp() / "link-to-one/").string()}) {
        auto answer = h.call("workfolder_add", {{"path", spelling}});
        ASSERT_TRUE(answer) << spelling << ": " << error_of(answer);
        EXPECT_EQ(answer->dump(), R"({"kind":"duplicate","id":")" + first_id + R"("})") << spelling;
    }
    EXPECT_EQ(saved(), before) << "a duplicate writes nothing";
    EXPECT_EQ(list().size(), 3u);
}

TEST_F(WorkfolderTest, FolderNamesThatDifferInCaseAreTwoFolders) {
    // Linux tells "one" and "ONE" apart: they are two folders, so two Workfolders.
    auto answer = h.call("workfolder_add", {{"path", folder("ONE").string()}});
    ASSERT_TRUE(answer) << error_of(answer);
    EXPECT_EQ((*answer)["kind"], "added");
}

TEST_F(WorkfolderTest, AddRefusesWhatIsNotAnExistingFolder) {
    write_text(h.temp() / "file.txt", "x");
    // A link whose folder's name is not UTF-8: its path could only be stored with the odd byte
    // replaced, which names no folder.
    std::filesystem::create_directory(h.temp() / "odd-\xFF-name");
    std::filesystem::create_directory_symlink(h.temp() / "odd-\xFF-name", h.temp() / "odd-link");
    const std::string before = saved();
    // Each path paired with the exact message it must produce. The empty path and the relative
    // path are both refused as not found. The link case quotes the path as given, then its
    // resolved form with U+FFFD in place of the odd byte.
    const std::pair<std::string, std::string> cases[] = {
        {(h.temp() / "missing").string(), "Folder not found: " + (h.temp() / "missing").string()},
        {(h.temp() / "file.txt").string(), "Not a folder: " + (h.temp() / "file.txt").string()},
        {"one", "Folder not found: one"},  // relative: never resolved against the process's folder
        {"", "Folder not found: "},
        {(h.temp() / "odd-link").string(), "The folder " + (h.temp() / "odd-link").string() + " has a name that is not valid UTF-8 (" +
                                               (h.temp() / "odd-\uFFFD-name").string() + "); such folders are not supported."},
    };
    for (const auto& [path, message] : cases) EXPECT_EQ(error_of(h.call("workfolder_add", {{"path", path}})), message) << path;
    // No refusal writes the file.
    EXPECT_EQ(saved(), before);
}

TEST_F(WorkfolderTest, AddedNameIsTheFolderNameCutTo80CodePoints) {
    const std::string long_name = repeat("é", 100);  // 200 bytes: a name the file system takes
    auto answer = h.call("workfolder_add", {{"path", folder(long_name).string()}});
    ASSERT_TRUE(answer) << error_of(answer);
    // The name is cut by code points: 80 of them, which is 160 bytes.
    EXPECT_EQ((*answer)["workfolder"]["name"], repeat("é", 80));

    auto id = (*answer)["workfolder"]["id"];
    // rename refuses the same long name instead of cutting it.
    EXPECT_EQ(error_of(h.call("workfolder_rename", {{"id", id}, {"name", long_name}})), "The name can have at most 80 characters.");
}

TEST_F(WorkfolderTest, RootFolderIsNamedByItsLabelOrSlash) {
    auto answer = h.call("workfolder_add", {{"path", "/"}});
    ASSERT_TRUE(answer) << error_of(answer);
    EXPECT_EQ((*answer)["workfolder"]["path"], "/");
    // The name follows name_for_folder for whatever label the mount at / has. With no label, the
    // root is named "/", so the name is never empty.
    EXPECT_EQ((*answer)["workfolder"]["name"], name_for_folder("/", mount_label("/")));
    EXPECT_NE((*answer)["workfolder"]["name"], "");
}

// A label is used whole whatever its length, with its blanks trimmed, tabs included. A missing
// label, a blank one (even of U+3000 spaces) or one that is invalid text falls back to the last
// path component, or to "/" for the root.
TEST(WorkfolderName, ComesFromTheLabelOrTheFolder) {
    const std::string long_label = repeat("L", 90);
    const struct {
        std::string display;
        std::optional<std::string> label;
        std::string name;
    } cases[] = {
        {"/", std::nullopt, "/"},
        {"/home/ann/proj", std::nullopt, "proj"},
        {"/media/ann/usb", "  Backup Disk\t", "Backup Disk"},
        {"/media/ann/usb", long_label, long_label},  // a label is taken whole
        {"/media/ann/usb", " \u3000 ", "usb"},       // blank label: as none
        {"/media/ann/usb", "bad\xff", "usb"},        // not valid text: as none
        {"/", "ROOTFS", "ROOTFS"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_for_folder(c.display, c.label), c.name) << c.display << " " << c.label.value_or("<none>");
}

TEST(MountTable, FindsTheDeviceMountedLastAtAFolder) {
    // Lines in the mountinfo layout: the third field is major:minor and the fifth is the mount
    // point.
    const std::string table =
        "22 1 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
        "40 1 8:17 / /media/ann/my\\040disk rw - vfat /dev/sdb1 rw\n"
        "41 1 8:33 / /mnt/a rw - ext4 /dev/sdc1 rw\n"
        "42 41 8:49 / /mnt/a rw - ext4 /dev/sdd1 rw\n"
        "garbage\n"
        "43 1 x:y / /mnt/bad rw - ext4 /dev/sde1 rw";
    // /mnt/a appears twice and the later line, 8:49, wins. An escaped space in a mount point
    // matches the folder spelled with a real space, not the escaped spelling. /mnt matches
    // nothing, since only whole mount points count. The garbage line is skipped, and a non-numeric
    // device gives none.
    const std::pair<std::string, std::optional<MountDevice>> cases[] = {
        {"/media/ann/my disk", MountDevice{8, 17}},
        {"/mnt/a", MountDevice{8, 49}},
        {"/sys", MountDevice{0, 21}},
        {"/media/ann/my\\040disk", std::nullopt},
        {"/mnt", std::nullopt},
        {"/mnt/bad", std::nullopt},
    };
    for (const auto& [folder, device] : cases) EXPECT_EQ(mounted_device(table, folder), device) << folder;
}

TEST(MountTable, LabelLinksAreDecoded) {
    // Each \x followed by two hex digits becomes that byte, so three escapes build one multi-byte
    // character. A short or non-hex escape is kept as written.
    const std::pair<std::string, std::string> cases[] = {
        {"Backup", "Backup"},
        {"My\\x20Disk", "My Disk"},
        {"a\\x2fb", "a/b"},
        {"\\xe2\\x82\\xac", "€"},
        {"odd\\x2", "odd\\x2"},
        {"no\\xzz", "no\\xzz"},
    };
    for (const auto& [link, label] : cases) EXPECT_EQ(decode_label_link(link), label) << link;
}

TEST_F(WorkfolderTest, RenameTrimsAndChecksTheName) {
    const std::string max_name = repeat("é", 80);
    const struct {
        std::string id;
        std::string name;
        std::string outcome;  // the stored name, or the message
    } cases[] = {
        {first_id, "  New name \t", "New name"},
        {first_id, "\u3000Wide blanks\u3000", "Wide blanks"},
        {first_id, max_name, max_name},
        {first_id, max_name + "é", "The name can have at most 80 characters."},
        {first_id, " \t ", "The name can't be empty."},
        {first_id, "", "The name can't be empty."},
        {"no-such-id", "Fine", "Workfolder not found."},
        {"no-such-id", "  ", "The name can't be empty."},  // the name is checked first
    };
    // Every case renames records in this order, so each refusal follows the last accepted name,
    // max_name.
    for (const auto& c : cases) {
        auto answer = h.call("workfolder_rename", {{"id", c.id}, {"name", c.name}});
        EXPECT_EQ(answer ? (*answer)["name"].get<std::string>() : answer.error().message, c.outcome) << c.name;
    }
    EXPECT_EQ(list()[0]["name"], max_name) << "refusals left the last accepted name";
    EXPECT_EQ(json::parse(saved())["workfolders"][0]["name"], max_name);
}

// Colours are lower-case palette names matched exactly, with no trimming; a null or missing colour
// clears the colour.
TEST_F(WorkfolderTest, ColorMustBeAPaletteNameOrNothing) {
    const struct {
        std::string id;
        json color;  // a missing key when discarded
        std::string outcome;
    } cases[] = {
        {first_id, "teal", "teal"},
        {first_id, json::value_t::discarded, "null"},
        {first_id, "slate", "slate"},
        {first_id, nullptr, "null"},
        {first_id, "Red", "Unknown color: Red"},
        {first_id, "", "Unknown color: "},
        {first_id, "red ", "Unknown color: red "},
        {"no-such-id", "Red", "Unknown color: Red"},  // the colour is checked first
        {"no-such-id", "red", "Workfolder not found."},
    };
    for (const auto& c : cases) {
        json args = {{"id", c.id}};
        // A discarded value marks the case that sends no color key at all.
        if (!c.color.is_discarded()) args["color"] = c.color;
        auto answer = h.call("workfolder_set_color", args);
        std::string outcome = !answer ? answer.error().message : (*answer)["color"].is_null() ? "null" : (*answer)["color"].get<std::string>();
        EXPECT_EQ(outcome, c.outcome) << args.dump();
    }
    // The last accepted colour for the first Workfolder was null, and the later refusals left it
    // that way.
    EXPECT_TRUE(list()[0]["color"].is_null());
}

TEST_F(WorkfolderTest, SetPathPointsAtAnotherFolderAndKeepsTheName) {
    auto elsewhere = folder("elsewhere");
    auto answer = h.call("workfolder_set_path", {{"id", first_id}, {"path", elsewhere.string() + "/"}});
    ASSERT_TRUE(answer) << error_of(answer);
    // The stored path is canonical, so the trailing slash is dropped, and the name stays as it
    // was.
    EXPECT_EQ((*answer)["path"], elsewhere.string());
    EXPECT_EQ((*answer)["name"], "one");
    EXPECT_EQ(json::parse(saved())["workfolders"][0]["path"], elsewhere.string());

    // Its own folder again, by another spelling, is no conflict.
    answer = h.call("workfolder_set_path", {{"id", first_id}, {"path", elsewhere.string() + "/."}});
    ASSERT_TRUE(answer) << error_of(answer);
    EXPECT_EQ((*answer)["path"], elsewhere.string());
}

TEST_F(WorkfolderTest, SetPathRefusals) {
    write_text(h.temp() / "file.txt", "x");
    fs::create_directory_symlink(h.temp() / "two", h.temp() / "link-to-two");
    const std::string two = beside("two");
    // A folder that another Workfolder already uses is refused, even when reached through a link,
    // and the message names the canonical folder. This conflict is checked before the id, so an
    // unknown id with a taken folder gets the conflict message.
    const std::pair<json, std::string> cases[] = {
        {{{"id", first_id}, {"path", two}}, "Another Workfolder already uses " + two + "."},
        {{{"id", first_id}, {"path", (h.temp() / "link-to-two").string()}}, "Another Workfolder already uses " + two + "."},
        {{{"id", "no-such-id"}, {"path", two}}, "Another Workfolder already uses " + two + "."},
        {{{"id", "no-such-id"}, {"path", folder("free").string()}}, "Workfolder not found."},
        {{{"id", first_id}, {"path", (h.temp() / "missing").string()}}, "Folder not found: " + (h.temp() / "missing").string()},
        {{{"id", first_id}, {"path", (h.temp() / "file.txt").string()}}, "Not a folder: " + (h.temp() / "file.txt").string()},
    };
    const std::string before = saved();
    // No refusal writes the file or moves the first record's path.
    for (const auto& [args, message] : cases) EXPECT_EQ(error_of(h.call("workfolder_set_path", args)), message) << args.dump();
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(list()[0]["path"], beside("one"));
}

TEST_F(WorkfolderTest, ReorderTakesEveryIdOnce) {
    // The ids must be a permutation of the list. Anything missing, extra or repeated, or an empty
    // list, is refused with one message.
    const std::vector<std::string> refused[] = {
        {third_id, first_id},                       // one missing
        {third_id, first_id, second_id, "other"},   // one extra
        {third_id, first_id, first_id},             // one twice, one missing
        {third_id, first_id, second_id, first_id},  // one twice
        {},
    };
    for (const auto& ids : refused) {
        EXPECT_EQ(error_of(h.call("workfolder_reorder", {{"ids", ids}})), "The new order does not match the Workfolder List.") << json(ids).dump();
    }
    EXPECT_EQ(ids_of(list()), (std::vector<std::string>{first_id, second_id, third_id}));

    const std::vector<std::string> order = {third_id, first_id, second_id};
    auto answer = h.call("workfolder_reorder", {{"ids", order}});
    ASSERT_TRUE(answer) << error_of(answer);
    // A successful reorder answers null, and then both the file and the list follow the new order.
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(ids_of(list()), order);
    EXPECT_EQ(ids_of(json::parse(saved())["workfolders"]), order);
    EXPECT_EQ(list()[0]["name"], "three") << "the records move with their ids";
}

// With id a held by two records in the file, listing a twice matches both records, and they keep
// their relative order ahead of b.
TEST(WorkfolderReorder, IdListedTwiceInTheFileKeepsBothRecords) {
    Harness h([](const fs::path& data) {
        seed_data_folder(data, {workfolder_record("a", "first a", "/x"), workfolder_record("b", "b", "/y"), workfolder_record("a", "second a", "/z")});
    });
    ASSERT_TRUE(h.call("workfolder_reorder", {{"ids", {"a", "a", "b"}}}));
    auto answer = h.call("workfolders_list");
    ASSERT_TRUE(answer);
    std::vector<std::string> names;
    for (const auto& w : *answer) names.push_back(w["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"first a", "second a", "b"}));
}

TEST_F(WorkfolderTest, UpdateAppliesEachPresentFieldInOneSave) {
    // The description is stored untrimmed; only the fields present in the patch change.
    auto answer = h.call("workfolder_update", {{"id", first_id}, {"patch", {{"description", "  notes kept as typed "}, {"showHidden", true}}}});
    ASSERT_TRUE(answer) << error_of(answer);
    EXPECT_EQ((*answer)["description"], "  notes kept as typed ");
    EXPECT_EQ((*answer)["showHidden"], true);
    auto stored = json::parse(saved())["workfolders"][0];
    EXPECT_EQ(stored["description"], "  notes kept as typed ");
    EXPECT_EQ(stored["showHidden"], true);

    // Exclude entries are trimmed and blank ones dropped, so the four entries become *.log and
    // node_modules.
    answer = h.call("workfolder_update", {{"id", first_id},
                                          {"patch",
                                           {{"links", {{"repo", "https://github.com/ann/proj"}, {"drive", "https://drive.google.com/x"}}},
                                            {"exclude", {" *.log ", "", " \t", "node_modules"}}}}});
    ASSERT_TRUE(answer) << error_of(answer);
    // A links patch naming only repo resets project and drive to empty strings.
    ASSERT_TRUE(h.call("workfolder_update", {{"id", first_id}, {"patch", {{"links", {{"repo", "https://github.com/ann/other"}}}}}}));
    // Missing and null keys change nothing; unknown keys are ignored.
    answer = h.call("workfolder_update", {{"id", first_id}, {"patch", {{"todo", nullptr}, {"exclude", nullptr}, {"colour", "red"}}}});
    ASSERT_TRUE(answer) << error_of(answer);
    EXPECT_EQ((*answer)["links"].dump(), R"({"repo":"https://github.com/ann/other","project":"","drive":""})")
        << "a links patch replaces all three";
    EXPECT_EQ((*answer)["exclude"], json({"*.log", "node_modules"}));
    EXPECT_EQ((*answer)["description"], "  notes kept as typed ");
    EXPECT_EQ((*answer)["todo"], "");
    // The list entry matches the last update answer field for field.
    EXPECT_EQ(list()[0], *answer);
}

TEST_F(WorkfolderTest, UpdateChecksThePatchBeforeTheId) {
    // 201 patterns is one over the limit. 190 real patterns plus 60 blank ones pass, because
    // blanks are dropped before counting.
    std::vector<std::string> many(201, "p");
    std::vector<std::string> with_blanks(190, "p");
    with_blanks.insert(with_blanks.end(), 60, "  ");
    const std::string bad_link = "http://github.com/ann";
    // The expected link message comes from validate_link itself.
    const std::string link_message = validate_link("project", bad_link).error().message;
    const std::string long_pattern = repeat("é", 261);
    const struct {
        std::string id;
        json patch;
        std::string outcome;  // "ok", or the message
    } cases[] = {
        {first_id, {{"exclude", std::vector<std::string>(200, "p")}}, "ok"},
        {first_id, {{"exclude", many}}, "The Exclude List can have at most 200 patterns."},
        {first_id, {{"exclude", with_blanks}}, "ok"},
        {first_id, {{"exclude", {repeat("é", 260)}}}, "ok"},
        {first_id, {{"exclude", {"ok", long_pattern, "a/b"}}}, "Pattern too long: " + long_pattern},
        {first_id, {{"exclude", {"ok", "a/b", "c\\d"}}}, "Patterns match names only, without \\ or /: a/b"},
        {first_id, {{"exclude", {"c\\d"}}}, "Patterns match names only, without \\ or /: c\\d"},
        {first_id, {{"links", {{"project", bad_link}}}}, link_message},
        {first_id, {{"links", {{"project", bad_link}}}, {"description", repeat("x", 100'001)}}, link_message},
        {first_id, {{"description", repeat("é", 100'000)}}, "ok"},
        {first_id, {{"description", repeat("x", 100'001)}}, "The Description can have at most 100,000 characters."},
        {first_id, {{"todo", repeat("x", 100'001)}}, "The Todo can have at most 100,000 characters."},
        {"no-such-id", {{"exclude", many}}, "The Exclude List can have at most 200 patterns."},
        {"no-such-id", {{"showHidden", true}}, "Workfolder not found."},
    };
    // Limits count code points: 260 é pass as a pattern and 100,000 é as a description, though
    // their bytes double. Among bad patterns the first in order is reported, and a bad link is
    // reported ahead of an over-long description.
    for (const auto& c : cases) {
        const auto before = list();
        auto answer = h.call("workfolder_update", {{"id", c.id}, {"patch", c.patch}});
        EXPECT_EQ(answer ? "ok" : answer.error().message, c.outcome) << c.patch.dump().substr(0, 80);
        if (!answer) {
            EXPECT_EQ(list(), before) << "a refused patch changes nothing";
        }
    }
    // The last accepted exclude was the single 260-code-point pattern; the later accepted patch
    // left exclude alone.
    EXPECT_EQ(list()[0]["exclude"].size(), 1u) << "the last accepted Exclude List";
}

TEST_F(WorkfolderTest, UpdateRefusesAPatchOfTheWrongShape) {
    // Patches of the wrong JSON type, or with a field of the wrong type, are argument errors whose
    // message names the patch key and the command.
    const json patches[] = {nullptr, "text", json::array(), {{"links", "https://github.com/x"}}, {{"exclude", {1}}}, {{"showHidden", "yes"}}};
    for (const auto& patch : patches) {
        auto message = error_of(h.call("workfolder_update", {{"id", first_id}, {"patch", patch}}));
        EXPECT_NE(message.find("\"patch\""), std::string::npos) << message;
        EXPECT_NE(message.find("workfolder_update"), std::string::npos) << message;
    }
}

TEST_F(WorkfolderTest, RemoveDropsTheWorkfolder) {
    EXPECT_EQ(error_of(h.call("workfolder_remove", {{"id", "no-such-id"}})), "Workfolder not found.");
    auto answer = h.call("workfolder_remove", {{"id", second_id}});
    ASSERT_TRUE(answer) << error_of(answer);
    // A successful remove answers null and saves the shorter list; removing the same id again
    // answers not found.
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(ids_of(list()), (std::vector<std::string>{first_id, third_id}));
    EXPECT_EQ(ids_of(json::parse(saved())["workfolders"]), (std::vector<std::string>{first_id, third_id}));
    EXPECT_EQ(error_of(h.call("workfolder_remove", {{"id", second_id}})), "Workfolder not found.");
}

class WorkfolderTerminalTest : public WorkfolderTest {
protected:
    std::string spawn(const std::string& workfolder_id) {
        auto answer = h.call("terminal_spawn", {{"workfolderId", workfolder_id}, {"kind", "pwsh"}, {"cols", 80}, {"rows", 24}});
        EXPECT_TRUE(answer) << error_of(answer);
        return answer ? (*answer)["id"].get<std::string>() : std::string();
    }

    bool exited(const std::string& terminal) {
        return h.shell()
            .events.wait_until([&](const auto& e) { return e.name == "terminal://exit" && e.payload["id"] == terminal; }, event_timeout)
            .has_value();
    }

    // A terminal counts as running while attaching to it still succeeds.
    bool running(const std::string& terminal) { return h.call("terminal_attach", {{"id", terminal}, {"since", 0}}).has_value(); }
};

TEST_F(WorkfolderTerminalTest, RemoveClosesThatWorkfoldersTerminalsOnly) {
    auto doomed = spawn(first_id);
    auto kept = spawn(second_id);
    // Only the removed Workfolder's terminal gets an exit event.
    ASSERT_TRUE(h.call("workfolder_remove", {{"id", first_id}}));
    EXPECT_TRUE(exited(doomed));
    EXPECT_TRUE(running(kept));
}

// Saves fail from here on: a folder stands where workfolders.json is written. The file was read
// at start-up, so the store is not protected and the write is really attempted.
void block_saves(const fs::path& data) {
    fs::remove(data / "workfolders.json");
    fs::create_directory(data / "workfolders.json");
}

TEST_F(WorkfolderTerminalTest, FailedSaveIsUndoneInMemory) {
    auto terminal = spawn(first_id);
    auto free_folder = folder("free");
    block_saves(h.data_folder());
    // Taken after saves are blocked but before any call: the state every failed call must leave
    // behind.
    const auto before = list();
    const std::pair<std::string, json> calls[] = {
        {"workfolder_add", {{"path", free_folder.string()}}},
        {"workfolder_remove", {{"id", first_id}}},
        {"workfolder_rename", {{"id", first_id}, {"name", "renamed"}}},
        {"workfolder_set_color", {{"id", first_id}, {"color", "red"}}},
        {"workfolder_set_path", {{"id", first_id}, {"path", free_folder.string()}}},
        {"workfolder_reorder", {{"ids", {third_id, second_id, first_id}}}},
        {"workfolder_update", {{"id", first_id}, {"patch", {{"todo", "x"}, {"exclude", {"a"}}, {"showHidden", true}}}}},
    };
    for (const auto& [name, args] : calls) {
        auto message = error_of(h.call(name, args));
        // Each command reports the save failure with the same prefix, and the list still matches
        // the state before the call.
        EXPECT_TRUE(message.starts_with("Could not save the Workfolder List: ")) << name << ": " << message;
        EXPECT_EQ(list(), before) << name;
    }
    EXPECT_TRUE(running(terminal)) << "a removal that was not saved closes no terminal";

    // Once the empty blocking folder is removed, the next save goes through with three
    // Workfolders, so none of the failed changes, such as the added folder, comes back.
    fs::remove(h.data_folder() / "workfolders.json");
    auto answer = h.call("workfolder_rename", {{"id", first_id}, {"name", "renamed"}});
    ASSERT_TRUE(answer) << error_of(answer);
    EXPECT_EQ(json::parse(saved())["workfolders"].size(), 3u) << "the next save writes the list as it is";
}

TEST(WorkfolderArguments, MissingKeyIsAnArgumentErrorNamingIt) {
    Harness h;
    // Given an empty argument object, the error names the missing path key and the command, and no
    // file is written.
    auto message = error_of(h.call("workfolder_add", json::object()));
    EXPECT_NE(message.find("\"path\""), std::string::npos) << message;
    EXPECT_NE(message.find("workfolder_add"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(h.data_folder() / "workfolders.json"));
}

}  // namespace
}  // namespace quorvane
