#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "files/files_state.hpp"
#include "support/eventually.hpp"
#include "support/harness.hpp"
#include "support/mount_namespace.hpp"
#include "support/outcome.hpp"
#include "support/seed.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::RecordedEvent;
using testing::outcome;
using testing::seed_data_folder;
using testing::workfolder_record;
using testing::write_text;

namespace fs = std::filesystem;

constexpr auto event_timeout = std::chrono::seconds(20);
const std::string workfolder_id = "5e1d2c3b-4a59-4687-9a0b-1c2d3e4f5a6b";

std::size_t thread_count() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A Workfolder "work" beside the data folder:
//   work/README.md  work/Thread.txt  work/other.txt  work/Readers/reading.txt  work/Readers/deep/bread.txt
//   work/a-readlink -> Readers  work/.read-cache/read.bin  work/node_modules/reader.js  work/build/read.o
// with "build" excluded; extra builds more on top.
struct Seed {
    bool show_hidden = false;
    std::function<void(const fs::path& work)> extra;

    void operator()(const fs::path& data) const {
        const auto work = data.parent_path() / "work";
        fs::create_directories(work / "Readers" / "deep");
        fs::create_directories(work / ".read-cache");
        fs::create_directories(work / "node_modules");
        fs::create_directories(work / "build");
        for (const auto* file : {"README.md", "Thread.txt", "other.txt", "Readers/reading.txt", "Readers/deep/bread.txt",
                                 ".read-cache/read.bin", "node_modules/reader.js", "build/read.o"}) {
            write_text(work / file, "x");
        }
        fs::create_directory_symlink("Readers", work / "a-readlink");
        if (extra) extra(work);
        seed_data_folder(data, {workfolder_record(workfolder_id, "Work", work, {{"exclude", {"build"}}, {"showHidden", show_hidden}})});
    }
};

std::vector<ordered_json> batches_in(const std::vector<RecordedEvent>& events, std::uint64_t token) {
    std::vector<ordered_json> found;
    for (const auto& e : events) {
        if (e.name == "fs://search" && e.payload["workfolderId"] == workfolder_id && e.payload["token"] == token) found.push_back(e.payload);
    }
    return found;
}

// Every batch of the token, once its final batch has come.
std::vector<ordered_json> finished_batches(Harness& h, std::uint64_t token) {
    h.shell().events.wait_for_all(
        [&](const auto& events) {
            auto batches = batches_in(events, token);
            return !batches.empty() && batches.back()["done"] == true;
        },
        event_timeout);
    return batches_in(h.shell().events.events(), token);
}

// "path" with " (dir)", " (dimmed)" added, for every hit of the batches in order.
std::vector<std::string> hits(const std::vector<ordered_json>& batches) {
    std::vector<std::string> list;
    for (const auto& batch : batches) {
        for (const auto& m : batch["matches"]) {
            list.push_back(m["path"].get<std::string>() + (m["dir"].get<bool>() ? " (dir)" : "") + (m["dimmed"].get<bool>() ? " (dimmed)" : ""));
        }
    }
    return list;
}

class Search : public ::testing::Test {
protected:
    explicit Search(Seed seed = {}) : h(seed), baseline(thread_count()) {}

    fs::path work() { return h.temp().path() / "work"; }

    Result<ordered_json> search(const std::string& query, std::uint64_t token) {
        return h.call("fs_search", {{"workfolderId", workfolder_id}, {"query", query}, {"token", token}});
    }

    // Every batch of the token, once its final batch has come.
    std::vector<ordered_json> finished(std::uint64_t token) { return finished_batches(h, token); }

    bool threads_back_to_baseline() {
        return testing::eventually([&] { return thread_count() == baseline; }, event_timeout);
    }

    // Only the last batch is final, and it holds no hits.
    static void expect_well_formed(const std::vector<ordered_json>& batches) {
        ASSERT_FALSE(batches.empty());
        for (std::size_t i = 0; i + 1 < batches.size(); ++i) {
            EXPECT_FALSE(batches[i]["done"].get<bool>());
            EXPECT_FALSE(batches[i]["matches"].empty()) << "a batch without hits before the end";
        }
        EXPECT_TRUE(batches.back()["done"].get<bool>());
        EXPECT_TRUE(batches.back()["matches"].empty());
    }

    Harness h;
    std::size_t baseline;
};

struct HiddenCase {
    std::string name;
    bool show_hidden;
    std::vector<std::string> expected;

    // Test names in the output, not bytes.
    friend void PrintTo(const HiddenCase& c, std::ostream* out) { *out << c.name; }
};

class SearchRules : public Search, public ::testing::WithParamInterface<HiddenCase> {
protected:
    SearchRules() : Search(Seed{.show_hidden = GetParam().show_hidden, .extra = {}}) {}
};

// Folders first, then natural order, one folder after the other, breadth first; the link is
// reported but not entered; the excluded folder is neither.
TEST_P(SearchRules, FindsNamesWithTheListingsRules) {
    ASSERT_EQ(outcome(search("  reAD \t", 7)), "null");
    auto batches = finished(7);
    expect_well_formed(batches);
    std::vector<std::string> keys;
    for (const auto& [key, value] : batches.front()["matches"].front().items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "dir", "dimmed"}));
    EXPECT_EQ(hits(batches), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchRules,
                         ::testing::Values(HiddenCase{"HiddenLeftOut",
                                                      false,
                                                      {"a-readlink (dir)", "Readers (dir)", "README.md", "Thread.txt", "Readers/reading.txt",
                                                       "Readers/deep/bread.txt"}},
                                           HiddenCase{"HiddenShownDimmed",
                                                      true,
                                                      {".read-cache (dir) (dimmed)", "a-readlink (dir)", "Readers (dir)", "README.md", "Thread.txt", ".read-cache/read.bin",
                                                       "node_modules/reader.js", "Readers/reading.txt", "Readers/deep/bread.txt"}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Search, NoHitsIsOneFinalBatch) {
    ASSERT_EQ(outcome(search("nothing-like-this", 1)), "null");
    auto batches = finished(1);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].dump(), fmt::format(R"({{"workfolderId":"{}","token":1,"matches":[],"done":true}})", workfolder_id));
}

TEST_F(Search, AVeryLongQueryFindsNothing) {
    ASSERT_EQ(outcome(search(std::string(10000, 'r'), 2)), "null");
    auto batches = finished(2);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0]["matches"].empty());
}

TEST_F(Search, Refusals) {
    EXPECT_EQ(outcome(h.call("fs_search", {{"workfolderId", "no-such-id"}, {"query", "read"}, {"token", 3}})), "error: Workfolder not found.");
    EXPECT_FALSE(h.state().files->searches.with([](const auto& searches) { return searches.contains("no-such-id"); })) << "no token kept";
    EXPECT_FALSE(h.call("fs_search", {{"workfolderId", workfolder_id}, {"query", "read"}, {"token", -1}}).has_value());

    fs::remove_all(work());
    EXPECT_EQ(outcome(search("read", 4)), "error: Folder not found: " + work().string());
    // The token is kept even so: it stops whatever search ran before. The page, which waits for
    // that token's end, is sent it.
    EXPECT_EQ(h.state().files->searches.with([](const auto& searches) { return searches.at(workfolder_id)->load(); }), 4u);
    EXPECT_EQ(thread_count(), baseline);
    auto ended = batches_in(h.shell().events.events(), 4);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].dump(), fmt::format(R"({{"workfolderId":"{}","token":4,"matches":[],"done":true}})", workfolder_id));
}

// A process at its limit of threads: the search can't start. The reply says why, and the search
// ends at once, so the Quick Filter does not go on saying "Searching…".
TEST(SearchWithoutThreads, ASearchThatCannotStartEndsWithItsReason) {
    testing::report(testing::in_child([] { return std::string(); },
                                      [] {
                                          Harness h{Seed{}};
                                          if (auto refused = testing::refuse_new_threads(); !refused.empty()) return refused;
                                          testing::Checks checks;
                                          checks.equal(outcome(h.call("fs_search", {{"workfolderId", workfolder_id}, {"query", "read"}, {"token", 5}})),
                                                       "error: Could not start the search: " + system_error_text(EAGAIN), "reply");
                                          std::vector<std::string> batches;
                                          for (const auto& e : h.shell().events.events()) {
                                              if (e.name == "fs://search") batches.push_back(e.payload.dump());
                                          }
                                          checks.equal(batches,
                                                       std::vector<std::string>{fmt::format(
                                                           R"({{"workfolderId":"{}","token":5,"matches":[],"done":true}})", workfolder_id)},
                                                       "events");
                                          return checks.failures;
                                      }));
}

// A folder mounted again below itself is one more name for a folder the search is already in:
// its name is a hit like any other, but the search does not go round it again.
TEST(SearchThroughMounts, AFolderMountedBelowItselfIsSearchedOnce) {
    testing::report(testing::in_mount_namespace([] {
        Harness h{Seed{.show_hidden = false, .extra = [](const fs::path& work) {
                           write_text(work / "inner" / "inner-mark.txt", "x");
                           fs::create_directories(work / "inner" / "inner-again");
                       }}};
        const auto work = h.temp().path() / "work";
        testing::BindMount again(work / "inner", work / "inner" / "inner-again");
        if (!again.failure().empty()) return again.failure();
        testing::Checks checks;
        checks.equal(outcome(h.call("fs_search", {{"workfolderId", workfolder_id}, {"query", "INNER"}, {"token", 40}})), std::string("null"), "reply");
        checks.equal(hits(finished_batches(h, 40)),
                     std::vector<std::string>{"inner (dir)", "inner/inner-again (dir)", "inner/inner-mark.txt"}, "hits");
        return checks.failures;
    }));
}

// A tree wide enough that a search is still walking it when the next call arrives.
Seed wide_tree() {
    return Seed{.show_hidden = false, .extra = [](const fs::path& work) {
                    for (int i = 0; i < 2000; ++i) write_text(work / fmt::format("wide/f{}/hit{}.txt", i, i), "x");
                }};
}

class SearchWide : public Search {
protected:
    SearchWide() : Search(wide_tree()) {}
};

TEST_F(SearchWide, ANewerSearchStopsTheOlderOne) {
    ASSERT_EQ(outcome(search("hit", 10)), "null");
    ASSERT_EQ(outcome(search("hit", 11)), "null");
    auto newer = finished(11);
    expect_well_formed(newer);
    EXPECT_EQ(hits(newer).size(), 2000u);
    // The older search ends without a final batch, and its thread ends too.
    EXPECT_TRUE(threads_back_to_baseline());
    for (const auto& batch : batches_in(h.shell().events.events(), 10)) EXPECT_FALSE(batch["done"].get<bool>());
}

TEST_F(SearchWide, ABlankQueryStopsTheRunningSearchAndSendsNothing) {
    ASSERT_EQ(outcome(search("hit", 20)), "null");
    ASSERT_EQ(outcome(search(" \t ", 21)), "null");
    EXPECT_TRUE(threads_back_to_baseline());
    for (const auto& batch : batches_in(h.shell().events.events(), 20)) EXPECT_FALSE(batch["done"].get<bool>());
    EXPECT_TRUE(batches_in(h.shell().events.events(), 21).empty());
}

// More hits than a search sends: 2,000 in each of three folders.
Seed crowded_tree() {
    return Seed{.show_hidden = false, .extra = [](const fs::path& work) {
                    for (const auto* folder : {"x1", "x2", "x3"}) {
                        for (int i = 1; i <= 2000; ++i) write_text(work / folder / fmt::format("hit{}.txt", i), "x");
                    }
                }};
}

class SearchCrowded : public Search {
protected:
    SearchCrowded() : Search(crowded_tree()) {}
};

TEST_F(SearchCrowded, TheFiveThousandthHitEndsTheSearch) {
    ASSERT_EQ(outcome(search("hit", 30)), "null");
    auto batches = finished(30);
    expect_well_formed(batches);
    auto found = hits(batches);
    ASSERT_EQ(found.size(), 5000u);
    EXPECT_EQ(found.front(), "x1/hit1.txt");
    EXPECT_EQ(found[1999], "x1/hit2000.txt");
    // The last batch with hits ends with the 5,000th, in natural order.
    EXPECT_EQ(batches[batches.size() - 2]["matches"].back()["path"], "x3/hit1000.txt");
}

}  // namespace
}  // namespace quorvane
