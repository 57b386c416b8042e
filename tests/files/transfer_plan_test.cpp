/*
 * Runs fs_transfer_plan over one fixed tree, case by case. Each case gives the kind, sources and
 * target, and then either the expected items and totals or the message for a refused plan.
 * describe turns each reply item into a short line such as "src:dir,conflict", so the cases can
 * list items in source order. The tree is snapshot before and after to show that a plan never
 * writes. The tree holds a case twin ("SRC"), names that share a prefix ("ab", "abc"), a backslash
 * name, links inside and outside the Workfolder, and a link at a conflicting name.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transfer_fixture.hpp"

namespace quorvane {
namespace {

using namespace transfer_tests;

// ---------------------------------------------------------------------------------------------
// The plan

const std::vector<std::string> plan_tree = {
    "one/notes.txt=12345",
    "one/src/a.txt=aa",
    "one/src/inner/b.txt=bbb",
    "one/src/inner/deep/",
    "one/SRC/",
    "one/ab/",
    "one/abc/",
    "one/a/",
    "one/a\\b/",
    "one/dangling.txt=d",
    "one/file.txt=f",
    "one/src-link->src",
    "one/out-link->../outside",
    "one/dest/notes.txt=x",
    "one/dest/dangling.txt->../../outside/none",
    "outside/o.txt=o",
};

// One plan case. An empty error means a successful reply is expected, and then items, files and
// bytes are compared.
struct PlanCase {
    const char* label;
    const char* kind;
    std::vector<std::string> sources;
    std::string target;
    // Each item as its name and the flags that are true: "src:dir,conflict".
    std::vector<std::string> items;
    // Files and bytes default to zero, which is what a refused or empty plan expects.
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::string error;  // the reply's message when the plan is refused
};

// Lists the true flags in the fixed order dir, missing, conflict, unchanged. For example,
// {"name":"src","dir":true,"conflict":true,...} becomes "src:dir,conflict", and an item with no
// flag set gives just its name.
std::string describe(const ordered_json& item) {
    std::string text = item["name"].get<std::string>();
    std::string flags;
    for (auto flag : {"dir", "missing", "conflict", "unchanged"}) {
        // A comma goes before every flag but the first.
        if (item[flag].get<bool>()) flags += (flags.empty() ? "" : ",") + std::string(flag);
    }
    return flags.empty() ? text : text + ":" + flags;
}

// Worked totals for the first case: notes.txt has 5 bytes, src holds a.txt (2) and b.txt (3), and
// dangling.txt has 1, which gives 4 files and 11 bytes. Items marked unchanged or missing add
// nothing to the totals.
TEST_F(TransferTest, PlansEachSourceAndRefusesBadTargets) {
    const std::vector<PlanCase> cases = {
        {"conflicts, links at the name included", "copy", {"one/notes.txt", "one/src", "one/dangling.txt"}, "one/dest",
         {"notes.txt:conflict", "src:dir", "dangling.txt:conflict"}, 4, 11},
        {"a copy beside its source is counted", "copy", {"one/notes.txt"}, "one/", {"notes.txt"}, 1, 5},
        {"a move into its own folder changes nothing", "move", {"one/notes.txt", "one/src"}, "one/", {"notes.txt:unchanged", "src:dir,unchanged"}, 0, 0},
        {"into another Workfolder", "move", {"one/notes.txt", "one/src"}, "two/", {"notes.txt", "src:dir"}, 3, 10},
        {"missing sources", "copy", {"one/gone.txt", "one/../outside/o.txt", "nowhere/notes.txt", "one/out-link", "one/out-link/o.txt"}, "one/dest",
         {"gone.txt:missing", "o.txt:missing", "notes.txt:missing", "out-link:missing", "o.txt:missing"}, 0, 0},
        {"no sources", "copy", {}, "one/dest", {}, 0, 0},
        {"a link source stands for its folder", "copy", {"one/src-link"}, "one/dest", {"src-link:dir"}, 2, 5},
        {"a sibling that begins with the name", "copy", {"one/ab"}, "one/abc", {"ab:dir"}, 0, 0},
        {"letter case tells folders apart", "copy", {"one/src"}, "one/SRC", {"src:dir"}, 2, 5},
        {"a backslash is part of a name", "copy", {"one/a"}, "one/a\\b", {"a:dir"}, 0, 0},
        {"into itself", "copy", {"one/src"}, "one/src", {}, 0, 0, into_itself},
        {"into its subfolder", "move", {"one/src"}, "one/src/inner/deep", {}, 0, 0, into_itself},
        {"into its subfolder, spelled oddly", "copy", {"one/src"}, "one/src/./inner//deep/", {}, 0, 0, into_itself},
        {"into its subfolder through a link", "copy", {"one/src"}, "one/src-link/inner", {}, 0, 0, into_itself},
        {"a link source into its own folder", "copy", {"one/notes.txt", "one/src-link"}, "one/src/inner", {}, 0, 0, into_itself},
        {"a target that is a file", "copy", {"one/notes.txt"}, "one/file.txt", {}, 0, 0, "The target is not a folder."},
        {"a target Workfolder that is not registered", "copy", {"one/notes.txt"}, "nowhere/", {}, 0, 0, "Workfolder not found."},
        {"a target outside", "copy", {"one/notes.txt"}, "one/out-link", {}, 0, 0, "The path is outside the Workfolder."},
        {"a target that climbs", "copy", {"one/notes.txt"}, "one/../outside", {}, 0, 0, "The path is outside the Workfolder."},
        {"a target that does not exist", "copy", {"one/notes.txt"}, "one/none", {}, 0, 0, "Not found: none"},
    };
    // All cases share this one tree, and none of them may change it, which the last check
    // confirms.
    build(base(), plan_tree);
    const auto before = snapshot(base());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto reply = plan(c.kind, c.sources, c.target);
        // A refusal is checked only by its message. There are no items or totals to compare.
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(reply), c.error);
            continue;
        }
        ASSERT_TRUE(reply) << error_of(reply);
        std::vector<std::string> items;
        // The reply's items keep the order of the sources, so they are compared as an ordered
        // list.
        for (const auto& planned : (*reply)["items"]) items.push_back(describe(planned));
        EXPECT_EQ(items, c.items);
        // Totals are compared as JSON, and ordered_json makes the key order part of the match.
        EXPECT_EQ((*reply)["totals"], (ordered_json{{"files", c.files}, {"bytes", c.bytes}}));
    }
    // A plan only reads. Any difference here means some case wrote to the tree.
    EXPECT_EQ(snapshot(base()), before) << "a plan changes nothing";
}

}  // namespace
}  // namespace quorvane
