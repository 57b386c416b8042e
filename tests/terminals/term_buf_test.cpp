#include "terminals/term_buf.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/unicode_text.hpp"

namespace quorvane {
namespace {

const std::string fffd = "\uFFFD";
const std::string euro = "\xE2\x82\xAC";

std::string kept_bytes(const TermBuf& buffer) {
    const auto pieces = buffer.tail(buffer.size());
    return std::string(pieces[0]) + std::string(pieces[1]);
}

// Bytes that differ from their neighbours at every scale, so a piece copied to the wrong place or
// in the wrong order shows.
std::string random_bytes(std::mt19937_64& random, std::size_t count) {
    std::string bytes(count, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Appends the way the reader does: in reads of at most 64 KiB.
void append_in_reads(TermBuf& buffer, std::string_view bytes) {
    constexpr std::size_t read_size = 64 * 1024;
    for (std::size_t at = 0; at < bytes.size(); at += read_size) buffer.append(bytes.substr(at, read_size));
}

TEST(TermBuf, ReadSinceAnswersTextUpToWhatIsComplete) {
    struct Case {
        const char* what;
        std::size_t limit;
        std::vector<std::string> chunks;
        std::uint64_t since;
        OutputSlice expected;
    };
    const std::vector<Case> cases = {
        {"nothing printed yet", TermBuf::default_limit, {}, 0, {"", 0, false}},
        {"since the start", TermBuf::default_limit, {"hello"}, 0, {"hello", 5, false}},
        {"since the middle", TermBuf::default_limit, {"hel", "lo"}, 2, {"llo", 5, false}},
        {"since total", TermBuf::default_limit, {"hello"}, 5, {"", 5, false}},
        {"since beyond total", TermBuf::default_limit, {"hello"}, 6, {"hello", 5, true}},
        {"since far beyond total", TermBuf::default_limit, {"hello"}, UINT64_MAX, {"hello", 5, true}},

        {"the first two bytes of a three-byte character wait", TermBuf::default_limit, {"a\xE2\x82"}, 0, {"a", 1, false}},
        {"the held-back bytes come with their last one", TermBuf::default_limit, {"a\xE2\x82", "\xAC" "b"}, 1,
         {euro + "b", 5, false}},
        {"a lead byte alone waits", TermBuf::default_limit, {"x\xC3"}, 0, {"x", 1, false}},
        {"three bytes of a four-byte character wait", TermBuf::default_limit, {"\xF0\x9F\x98"}, 0, {"", 0, false}},
        {"a complete four-byte character", TermBuf::default_limit, {"\xF0\x9F\x98\x80"}, 0, {"\U0001F600", 4, false}},
        {"an ill-formed start waits too, then decodes", TermBuf::default_limit, {"\xE0\x80"}, 0, {"", 0, false}},
        {"a broken sequence is replaced once more bytes arrive", TermBuf::default_limit, {"\xE2\x82", "x"}, 0,
         {fffd + "x", 3, false}},

        {"an invalid byte in the middle", TermBuf::default_limit, {"a\xFF" "b"}, 0, {"a" + fffd + "b", 3, false}},
        {"an invalid byte at the end is not held back", TermBuf::default_limit, {"x\xF8"}, 0, {"x" + fffd, 2, false}},
        {"stray continuation bytes at the end are replaced", TermBuf::default_limit, {"x\x80\x80\x80"}, 0,
         {"x" + fffd + fffd + fffd, 4, false}},
        {"a complete character then a stray byte", TermBuf::default_limit, {"\xC3\xA9\x80"}, 0,
         {"\u00E9" + fffd, 3, false}},
        {"an offset inside a character without a reset is replaced, not skipped", TermBuf::default_limit,
         {"\xC3\xA9"}, 1, {fffd, 2, false}},

        // With a small limit the oldest bytes are gone.
        {"since the oldest kept byte", 3, {"abcdef"}, 3, {"def", 6, false}},
        {"since a dropped byte", 3, {"abcdef"}, 2, {"def", 6, true}},
        {"a reset skips the tail of a cut character", 3, {"x" + euro + "z"}, 0, {"z", 5, true}},
        {"a reset over nothing but continuation bytes skips them all", 2, {euro}, 0, {"", 3, true}},
        {"a reset skips at the start and holds back at the end", 4, {euro, "a\xE2"}, 0, {"a", 4, true}},
    };
    for (const auto& c : cases) {
        TermBuf buffer(c.limit);
        for (const auto& chunk : c.chunks) buffer.append(chunk);
        const OutputSlice slice = read_since(buffer, c.since);
        EXPECT_EQ(slice.data, c.expected.data) << c.what;
        EXPECT_EQ(slice.end, c.expected.end) << c.what;
        EXPECT_EQ(slice.reset, c.expected.reset) << c.what;
    }
}

TEST(TermBuf, ResetAfterMoreThanTheLimitAnswersTheKeptMegabyte) {
    // 1.5 MiB of three-byte characters: the kept 1 MiB starts on the last byte of one.
    const std::string printed = repeat(euro, 3 * 1024 * 1024 / 2 / 3);
    ASSERT_EQ(printed.size(), 3u * 1024 * 1024 / 2);
    TermBuf buffer;
    append_in_reads(buffer, printed);
    ASSERT_EQ(buffer.start() % 3, 2u);

    const std::string whole_characters = repeat(euro, (TermBuf::default_limit - 1) / 3);
    EXPECT_EQ(read_since(buffer, 0), (OutputSlice{whole_characters, printed.size(), true}));

    // Output that stops inside a character: end stops before it. The kept range moved on by two
    // bytes, so it now starts two bytes into a character.
    buffer.append("\xE2\x82");
    EXPECT_EQ(read_since(buffer, 0), (OutputSlice{repeat(euro, (TermBuf::default_limit - 4) / 3), printed.size(), true}));
}

TEST(TermBuf, AppendKeepsExactlyTheNewestLimitBytes) {
    constexpr std::size_t limit = TermBuf::default_limit;
    struct Case {
        const char* what;
        std::vector<std::size_t> chunk_sizes;
    };
    const std::vector<Case> cases = {
        {"filled exactly to the limit", {limit - 100, 100}},
        {"one byte over", {limit, 1}},
        {"a chunk that overflows by a hundred bytes", {limit - 10, 110}},
        {"a chunk exactly the limit into a buffer with output", {1000, limit}},
        {"a single chunk larger than the limit", {limit + 1}},
        {"a chunk of three limits after some output", {5000, 3 * limit, 7}},
        {"empty chunks change nothing", {0, 10, 0}},
    };
    std::mt19937_64 random(1);
    for (const auto& c : cases) {
        TermBuf buffer;
        std::string printed;
        for (const auto size : c.chunk_sizes) {
            const std::string chunk = random_bytes(random, size);
            buffer.append(chunk);
            printed += chunk;
        }
        const std::size_t kept = std::min(printed.size(), limit);
        EXPECT_EQ(buffer.total(), printed.size()) << c.what;
        EXPECT_EQ(buffer.size(), kept) << c.what;
        EXPECT_EQ(buffer.start(), printed.size() - kept) << c.what;
        EXPECT_TRUE(kept_bytes(buffer) == printed.substr(printed.size() - kept)) << c.what;
        EXPECT_LE(buffer.capacity(), limit) << c.what;
    }
}

TEST(TermBuf, RingMatchesAPlainStringOverRandomChunks) {
    struct Case {
        std::size_t limit;
        std::size_t largest_chunk;
        int chunks;
    };
    const Case cases[] = {
        // Reads as the reader makes them; the ring grows from 64 KiB to the limit, then wraps.
        {TermBuf::default_limit, 64 * 1024, 200},
        // A limit that is no power of two, and chunks from one byte to past the limit.
        {1000, 1500, 3000},
        {100 * 1024 + 7, 40 * 1024, 400},
    };
    std::mt19937_64 random(2);
    for (const auto& c : cases) {
        TermBuf buffer(c.limit);
        EXPECT_EQ(buffer.capacity(), std::min(TermBuf::initial_capacity, c.limit));
        std::string model;
        std::uint64_t total = 0;
        for (int i = 0; i < c.chunks; ++i) {
            const std::size_t size = std::uniform_int_distribution<std::size_t>(0, c.largest_chunk)(random);
            const std::string chunk = random_bytes(random, size);
            buffer.append(chunk);
            total += size;
            model += chunk;
            if (model.size() > c.limit) model.erase(0, model.size() - c.limit);

            ASSERT_EQ(buffer.total(), total) << "limit " << c.limit << ", chunk " << i;
            ASSERT_TRUE(kept_bytes(buffer) == model) << "limit " << c.limit << ", chunk " << i;
            ASSERT_LE(buffer.capacity(), c.limit);
        }
        EXPECT_EQ(buffer.capacity(), c.limit) << "the output outgrew every smaller capacity";
        // A tail shorter than what is kept holds the newest bytes only.
        const auto pieces = buffer.tail(c.limit / 3);
        EXPECT_TRUE(std::string(pieces[0]) + std::string(pieces[1]) == model.substr(model.size() - c.limit / 3));
    }
}

// Follows the output as an attached view does, reading from where the last slice ended after
// every chunk: however the chunks cut the characters, the view gets each byte once, in order,
// decoded as the whole output would be.
TEST(TermBuf, FollowingTheOutputLosesAndRepeatsNothing) {
    const std::vector<std::string> pieces = {"a", "\u00E9", euro, "\U0001F600", "\xFF", "\xE2\x82", "\x80", "\xC0\xAF",
                                             "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x1B[31m", "\r\n"};
    std::mt19937_64 random(3);
    for (int round = 0; round < 200; ++round) {
        std::string printed;
        while (printed.size() < 4000) printed += pieces[random() % pieces.size()];
        // The output ends on a whole character, so nothing is left waiting.
        printed += "$";

        // A small limit makes the ring wrap, so characters straddle its end too.
        TermBuf buffer(1024);
        std::string shown;
        std::uint64_t sent = 0;
        for (std::size_t at = 0; at < printed.size();) {
            const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 9)(random);
            buffer.append(std::string_view(printed).substr(at, size));
            at = std::min(at + size, printed.size());

            const OutputSlice slice = read_since(buffer, sent);
            ASSERT_FALSE(slice.reset);
            ASSERT_GE(slice.end, sent);
            ASSERT_LE(buffer.total() - slice.end, 3u) << "only an incomplete character is held back";
            if (slice.end > sent) {
                shown += slice.data;
                sent = slice.end;
            } else {
                ASSERT_EQ(slice.data, "");
            }
        }
        ASSERT_EQ(sent, printed.size());
        ASSERT_EQ(shown, valid_utf8(printed)) << "round " << round;
    }
}

TEST(TermBuf, SliceJsonKeepsKeyOrder) {
    EXPECT_EQ(to_json(OutputSlice{"a" + euro + "\"", 18446744073709551615ULL, true}).dump(),
              "{\"data\":\"a" + euro + "\\\"\",\"end\":18446744073709551615,\"reset\":true}");
    EXPECT_EQ(to_json(OutputSlice{"", 0, false}).dump(), R"({"data":"","end":0,"reset":false})");
}

}  // namespace
}  // namespace quorvane
