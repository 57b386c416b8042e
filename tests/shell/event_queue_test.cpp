// What leaves for the page when events pile up: a terminal's output merged into one event that
// keeps its place, everything else untouched and in order.

#include <algorithm>

#include <gtest/gtest.h>

#include "shell/event_queue.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ordered_json keeps the keys in the order id, data, end as the queue's input.
ordered_json output(const std::string& id, const std::string& data, std::uint64_t end) {
    ordered_json payload;
    payload["id"] = id;
    payload["data"] = data;
    payload["end"] = end;
    return payload;
}

// The payload as the page makes it: the output that came apart put in its place.
json as_received(const OutgoingEvent& event) {
    // The payload crosses as JSON text; when the output came apart, the separate string replaces
    // whatever the JSON holds for "data".
    json value = json::parse(event.payload);
    if (event.apart) value["data"] = *event.apart;
    return value;
}

// The arguments of one push call.
struct Pushed {
    std::string name;
    ordered_json payload;
};

// what labels the trace, pushed is fed to the queue in order, and expected lists the taken events
// as name and parsed payload, in take order.
struct QueueCase {
    const char* what;
    std::vector<Pushed> pushed;
    std::vector<std::pair<std::string, json>> expected;
};

class EventQueueTest : public ::testing::TestWithParam<QueueCase> {};

// Pushes every event, takes once, and checks that the take drained the queue, so a second take
// yields nothing.
TEST_P(EventQueueTest, TakesWhatThePageShouldReceive) {
    SCOPED_TRACE(GetParam().what);
    EventQueue queue;
    for (const auto& [name, payload] : GetParam().pushed) queue.push(name, payload);
    std::vector<std::pair<std::string, json>> taken;
    for (const auto& event : queue.take()) taken.emplace_back(event.name, as_received(event));
    EXPECT_EQ(taken, GetParam().expected);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.take().empty());
}

// A non-terminal payload pushed twice, to show that identical events stay separate.
const ordered_json changed = {{"workfolderId", "w"}, {"paths", {"a"}}};

// Merging follows the byte offsets. In the first case the ends 2, 5 and 6 each equal the previous
// end plus the bytes of the data ("cé" is three bytes), so all three reads join. In the fourth
// case "new" ends at 203, so it starts at 200, not at the previous end of 100, and stays apart;
// "er" starts at 203 and joins it. The tests are named by their index.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventQueueTest,
    ::testing::Values(
        QueueCase{"one terminal's reads become one event reaching the last end",
                  {{"terminal://data", output("t", "ab", 2)}, {"terminal://data", output("t", "cé", 5)}, {"terminal://data", output("t", "\n", 6)}},
                  {{"terminal://data", {{"id", "t"}, {"data", "abcé\n"}, {"end", 6}}}}},
        QueueCase{"two terminals stay apart, each merged in its first place",
                  {{"terminal://data", output("a", "1", 1)},
                   {"terminal://data", output("b", "x", 10)},
                   {"terminal://data", output("a", "2", 2)}},
                  {{"terminal://data", {{"id", "a"}, {"data", "12"}, {"end", 2}}}, {"terminal://data", {{"id", "b"}, {"data", "x"}, {"end", 10}}}}},
        QueueCase{"output after an exit of the same terminal still comes before it",
                  {{"terminal://data", output("t", "last", 4)},
                   {"terminal://exit", {{"id", "t"}, {"code", 0}}},
                   {"terminal://data", output("t", " words", 10)}},
                  {{"terminal://data", {{"id", "t"}, {"data", "last words"}, {"end", 10}}}, {"terminal://exit", {{"id", "t"}, {"code", 0}}}}},
        QueueCase{"output from another offset (attached again) stays apart; what carries on from it joins it",
                  {{"terminal://data", output("t", "old", 100)},
                   {"terminal://data", output("t", "new", 203)},
                   {"terminal://data", output("t", "er", 205)}},
                  {{"terminal://data", {{"id", "t"}, {"data", "old"}, {"end", 100}}}, {"terminal://data", {{"id", "t"}, {"data", "newer"}, {"end", 205}}}}},
        QueueCase{"other events are never merged, even twice the same",
                  {{"fs://changed", changed}, {"terminal://activity", {{"id", "t"}}}, {"fs://changed", changed}},
                  {{"fs://changed", changed}, {"terminal://activity", {{"id", "t"}}}, {"fs://changed", changed}}},
        QueueCase{"a data event without an end passes as it is",
                  {{"terminal://data", {{"id", "t"}, {"data", "x"}}}, {"terminal://data", {{"id", "t"}, {"data", "y"}}}},
                  {{"terminal://data", {{"id", "t"}, {"data", "x"}}}, {"terminal://data", {{"id", "t"}, {"data", "y"}}}}}),
    [](const auto& info) { return std::to_string(info.index); });

// Forty chunks of 64 KiB make 2,621,440 bytes. The merged events may split them, but each stays
// within the limit, and joined in order they give back every byte and the final end.
TEST(EventQueue, MergedOutputStopsGrowingAtItsLimit) {
    EventQueue queue;
    const std::string chunk(64 * 1024, 'x');
    std::uint64_t end = 0;
    std::string sent;
    for (std::size_t i = 0; i < 40; ++i) {
        end += chunk.size();
        sent += chunk;
        queue.push("terminal://data", output("t", chunk, end));
    }
    std::string received;
    std::uint64_t last_end = 0;
    for (const auto& event : queue.take()) {
        const auto payload = as_received(event);
        // No single event may carry more than the limit.
        EXPECT_LE(payload["data"].get<std::string>().size(), EventQueue::max_merged_bytes);
        received += payload["data"].get<std::string>();
        last_end = payload["end"].get<std::uint64_t>();
    }
    // Nothing is lost or reordered across the split.
    EXPECT_EQ(received, sent);
    EXPECT_EQ(last_end, end);
}

// "two" starts at 3, exactly where "one" ended, yet it must not join an event already taken.
TEST(EventQueue, OutputAfterATakeStartsAFreshEvent) {
    EventQueue queue;
    queue.push("terminal://data", output("t", "one", 3));
    ASSERT_EQ(queue.take().size(), 1u);
    queue.push("terminal://data", output("t", "two", 6));
    const auto events = queue.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(as_received(events[0]), (json{{"id", "t"}, {"data", "two"}, {"end", 6}}));
}

// A view of the terminal attached again and its reply holds what waited: that output goes, every
// other event stays where it was, and the terminal's next output starts an event of its own.
TEST(EventQueue, WithdrawnOutputLeavesTheRestInPlace) {
    // "old" (end 3) and "elsewhere" (end 109) are withdrawn. u's "kept" (end 4) and "+" (end 5)
    // still join in u's first place. t's "new" starts at 109, where "elsewhere" ended, but becomes
    // an event of its own at the end.
    EventQueue queue;
    queue.push("terminal://data", output("t", "old", 3));
    queue.push("terminal://data", output("u", "kept", 4));
    queue.push("terminal://activity", {{"id", "t"}});
    queue.push("terminal://data", output("t", "elsewhere", 109));
    queue.withdraw_output("t");
    // Withdrawing a terminal with nothing queued leaves the queue unchanged.
    queue.withdraw_output("nobody");
    queue.push("terminal://data", output("t", "new", 112));
    queue.push("terminal://data", output("u", "+", 5));
    std::vector<std::pair<std::string, json>> taken;
    for (const auto& event : queue.take()) taken.emplace_back(event.name, as_received(event));
    const std::vector<std::pair<std::string, json>> expected = {
        {"terminal://data", {{"id", "u"}, {"data", "kept+"}, {"end", 5}}},
        {"terminal://activity", {{"id", "t"}}},
        {"terminal://data", {{"id", "t"}, {"data", "new"}, {"end", 112}}},
    };
    EXPECT_EQ(taken, expected);
}

// Output in ASCII without NUL crosses as it is, beside the JSON; other output crosses inside it,
// written in ASCII. Either way the page receives the same text.
TEST(EventQueue, OutputInASCIIComesApartFromTheJson) {
    // apart is whether the queue is expected to send the data outside the JSON.
    struct Case {
        const char* what;
        std::string data;
        bool apart;
    };
    // Empty data counts as ASCII without NUL, so it too is expected to cross apart.
    const std::vector<Case> cases = {
        {"text, controls and escapes", "ab\r\n\x1b[1;31m\"q\" \\ \t\x7f", true},
        {"longer than a word, all ASCII", std::string(1000, 'x') + "\x01", true},
        {"a character beyond ASCII", std::string(20, 'x') + "é", false},
        {"a NUL, which would end the argument", std::string("ab\0cd", 5), false},
        {"a NUL in a later word", std::string(17, 'x') + std::string(1, '\0'), false},
        {"nothing", "", true},
    };
    for (const auto& c : cases) {
        EventQueue queue;
        queue.push("terminal://data", output("t", c.data, 5));
        const auto events = queue.take();
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].apart.has_value(), c.apart) << c.what;
        // Whichever way the data crossed, the page must rebuild the same id, data and end.
        EXPECT_EQ(as_received(events[0]), (json{{"id", "t"}, {"data", c.data}, {"end", 5}})) << c.what;
        // The JSON crosses in ASCII, with the text in it or not.
        EXPECT_TRUE(std::all_of(events[0].payload.begin(), events[0].payload.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
            << c.what;
    }
}

}  // namespace
}  // namespace quorvane
