/*
 * Tests a ChangeGatherer built for workfolder "wf", which takes change batches through add (with
 * the open documents' paths, a WatchFilter and an arrival time), reports through burst_end when
 * the open burst is due, and turns the burst into an optional FsChanged through finish. The
 * Mapping cases feed every batch at one instant and check which folders, files and refresh-all
 * flag one burst yields. The Timing cases drive a fake clock and expect a burst to end 250 ms
 * after its last arrival, or 900 ms after its first, whichever comes sooner.
 */
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "files/watch_gatherer.hpp"

namespace quorvane {
namespace {

using std::chrono::milliseconds;
using TimePoint = ChangeGatherer::TimePoint;

// The fake clock: milliseconds since an arbitrary start.
TimePoint at(int ms) { return TimePoint{} + milliseconds(ms); }
// Inverse of at, so that due times from burst_end can be compared with the plain millisecond
// numbers in the expected events.
int ms_of(TimePoint t) { return static_cast<int>(std::chrono::duration_cast<milliseconds>(t - TimePoint{}).count()); }

// One burst: batches are added in order, watched holds the open documents' paths, which the
// expected payloads list under files when they change.
struct MappingCase {
    std::string name;
    std::vector<ChangeBatch> batches;
    std::set<std::string> watched;
    WatchFilter filter;
    // None when the burst must send nothing.
    std::optional<FsChanged> expected;

    // Test names in the output, not bytes.
    friend void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.name; }
};

// Gives count names, each in its own folder, so a burst names exactly count folders; for example 3
// gives folder0/file.txt to folder2/file.txt.
std::vector<std::string> many_folders(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(fmt::format("folder{}/file.txt", i));
    return names;
}

// Builds an expected payload; "wf" matches the id the gatherers below are built with.
FsChanged changed(std::vector<std::string> dirs, std::vector<std::string> files = {}, bool all = false) {
    return FsChanged{.workfolder_id = "wf", .dirs = std::move(dirs), .files = std::move(files), .all = all};
}

ChangeBatch names(std::vector<std::string> list) { return ChangeBatch{.names = std::move(list), .overflow = false}; }

// The excluding cases expect names to match whole path parts regardless of case: "Build/x/y" and
// "trace.LOG" are dropped, "builder" is kept.
const WatchFilter plain{};
const WatchFilter excluding{.exclude = ExcludePatterns({"build", "*.log"}), .show_hidden = false};
const WatchFilter showing_hidden{.exclude = {}, .show_hidden = true};

class Mapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(Mapping, OneBurstBecomesOnePayload) {
    const auto& c = GetParam();
    ChangeGatherer gatherer("wf");
    // Every batch arrives at time 0, so no burst ends early and only finish closes it.
    for (const auto& batch : c.batches) gatherer.add(batch, c.watched, c.filter, at(0));
    auto result = gatherer.finish();
    // A payload where none was expected, or the other way round, stops the case here; when both
    // are empty the case is done.
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (!result) return;
    // Compared as JSON, so the order of dirs and files counts as well as their contents.
    EXPECT_EQ(to_json(*result), to_json(*c.expected));
    // Finishing closes the burst: nothing is left for a second event.
    EXPECT_FALSE(gatherer.burst_end().has_value());
    EXPECT_FALSE(gatherer.finish().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mapping,
    ::testing::Values(
        MappingCase{"FileInTheWorkfolderFolder", {names({"notes.txt"})}, {}, plain, changed({""})},
        MappingCase{"OpenDocumentInSubfolder", {names({"src/Main.ts"})}, {"src/Main.ts"}, plain, changed({"src"}, {"src/Main.ts"})},
        // Linux tells these apart: another file, not the open document.
        MappingCase{"OtherCaseIsAnotherFile", {names({"src/MAIN.ts"})}, {"src/Main.ts"}, plain, changed({"src"})},
        MappingCase{"SameFolderNamedOnce", {names({"a/x", "a/y"}), names({"a/x"})}, {}, plain, changed({"a"})},
        MappingCase{"OpenDocumentInHiddenFolderStillReported",
                    {names({"node_modules/pkg/index.js", ".git/HEAD"})},
                    {"node_modules/pkg/index.js"},
                    plain,
                    changed({}, {"node_modules/pkg/index.js"})},
        MappingCase{"HiddenOnlyIsNoEvent", {names({".git/HEAD", "a/.cache/x", "NODE_MODULES/x", ".env"})}, {}, plain, std::nullopt},
        MappingCase{"HiddenShownWhenAsked",
                    {names({"node_modules/pkg/index.js", ".env"})},
                    {},
                    showing_hidden,
                    changed({"", "node_modules/pkg"})},
        MappingCase{"ExcludedFolderOrNameIsNoEvent", {names({"build/out.o", "Build/x/y", "src/trace.LOG"})}, {}, excluding, std::nullopt},
        MappingCase{"ExcludeAppliesToWholeNamesOnly", {names({"builder/x", "src/log"})}, {}, excluding, changed({"builder", "src"})},
        MappingCase{"OverflowRefreshesAllAndKeepsOpenDocuments",
                    {names({"src/a.ts", "src/open.ts"}), ChangeBatch{.names = {}, .overflow = true}, names({"lib/b.ts"})},
                    {"src/open.ts"},
                    plain,
                    changed({}, {"src/open.ts"}, true)},
        MappingCase{"FiveHundredFoldersAreNamed", {names(many_folders(500))}, {}, plain, [] {
                        // The set orders the names byte-wise (folder0, folder1, folder10,
                        // folder100 and so on), which is the order the payload is expected to
                        // keep.
                        std::set<std::string> dirs;
                        for (int i = 0; i < 500; ++i) dirs.insert(fmt::format("folder{}", i));
                        return changed(std::vector<std::string>(dirs.begin(), dirs.end()));
                    }()},
        MappingCase{"MoreThanFiveHundredFoldersRefreshAll",
                    {names(many_folders(501)), names({"late/open.txt"})},
                    {"late/open.txt"},
                    plain,
                    changed({}, {"late/open.txt"}, true)}),
    [](const auto& info) { return info.param.name; });

// When bursts end on the fake clock: one batch per arrival, named after its time so that each
// event shows which arrivals it gathered.
struct TimingCase {
    std::string name;
    std::vector<int> arrivals;
    // Each event: the time it is due and the arrivals it holds.
    std::vector<std::pair<int, std::vector<int>>> events;

    // Test names in the output, not bytes.
    friend void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }
};

class Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Timing, BurstsEndQuietOrAtTheLatest) {
    const auto& c = GetParam();
    ChangeGatherer gatherer("wf");
    // Each closed event as its due time and the sorted arrival times it gathered.
    std::vector<std::pair<int, std::vector<int>>> seen;
    // What the gathering thread does: a burst whose end has come is closed before the next
    // batch is taken in.
    auto close_due = [&](std::optional<int> before) {
        while (auto end = gatherer.burst_end()) {
            // A burst due after the next arrival stays open so that arrival joins it; one due
            // exactly then is closed first, as in QuietTimeReachedEndsTheBurst, where the end at
            // 250 closes before the arrival at 250.
            if (before && ms_of(*end) > *before) return;
            auto event = gatherer.finish();
            ASSERT_TRUE(event);
            std::vector<int> held;
            // Each arrival's folder is "t" plus its time, so dropping the first character gives
            // the time back; "t249" gives 249.
            for (const auto& dir : event->dirs) held.push_back(std::stoi(dir.substr(1)));
            // Payload folders come in text order ("t100" before "t20"), so they are sorted as
            // numbers before comparing.
            std::sort(held.begin(), held.end());
            seen.emplace_back(ms_of(*end), held);
        }
    };
    for (int t : c.arrivals) {
        close_due(t);
        gatherer.add(names({fmt::format("t{}/file", t)}), {}, plain, at(t));
    }
    // With no later arrival, whatever burst is still open is closed whenever it is due.
    close_due(std::nullopt);
    EXPECT_EQ(seen, c.events);
}

// Both ends are included: every(100, 0, 800) gives 0, 100 and so on up to 800, nine times.
std::vector<int> every(int step, int first, int last) {
    std::vector<int> times;
    for (int t = first; t <= last; t += step) times.push_back(t);
    return times;
}

INSTANTIATE_TEST_SUITE_P(Cases, Timing,
                         ::testing::Values(TimingCase{"OneChangeWaitsForQuiet", {0}, {{250, {0}}}},
                                           TimingCase{"ChangesWithinTheQuietTimeJoin", {0, 249}, {{499, {0, 249}}}},
                                           TimingCase{"QuietTimeReachedEndsTheBurst", {0, 250}, {{250, {0}}, {500, {250}}}},
                                           TimingCase{"ChangesFarApartEachGetOne", {0, 300, 600}, {{250, {0}}, {550, {300}}, {850, {600}}}},
                                           // A steady stream every 100 ms: one event every 900 ms.
                                           TimingCase{"SteadyStreamEndsAtTheLatest",
                                                      every(100, 0, 2000),
                                                      {{900, every(100, 0, 800)}, {1800, every(100, 900, 1700)}, {2250, every(100, 1800, 2000)}}},
                                           TimingCase{"NoChangesNoEvents", {}, {}}),
                         [](const auto& info) { return info.param.name; });

TEST(WatchGatherer, PayloadKeysInOrder) {
    // The exact text pins the camelCase key names and their order: workfolderId, dirs, files, all.
    EXPECT_EQ(to_json(changed({"", "src"}, {"src/a.ts"})).dump(), R"({"workfolderId":"wf","dirs":["","src"],"files":["src/a.ts"],"all":false})");
}

}  // namespace
}  // namespace quorvane
