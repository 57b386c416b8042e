// A call from the page is one JSON text, or a command's JSON text with its `text` argument after
// a line feed, taken byte for byte.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/glib_ptr.hpp"
#include "shell/bridge_call.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

TEST(BridgeCallTest, AJsonTextIsTheCall) {
    EXPECT_EQ(parse_call(R"({"kind":"command","name":"app_info","args":{"text":"a\nb"}})"),
              json::parse(R"({"kind":"command","name":"app_info","args":{"text":"a\nb"}})"));
    EXPECT_EQ(parse_call(R"({"kind":"shell","op":"set_title","title":"x"})"), json::parse(R"({"kind":"shell","op":"set_title","title":"x"})"));
    // The same key in objects apart from each other is no repeat.
    const std::string_view apart = R"({"kind":"command","name":"n","args":{"a":{"a":1,"b":{"a":2}},"b":[{"a":3},{"a":4}]}})";
    EXPECT_EQ(parse_call(apart), json::parse(apart));
}

TEST(BridgeCallTest, TheTextAfterTheLineFeedIsTheTextArgumentAsItIs) {
    struct Case {
        const char* what;
        std::string_view head;
        std::string text;
    };
    const Case cases[] = {
        {"a JSON fragment, escapes kept", R"({"kind":"command","name":"backup_part","args":{"id":"b","index":1,"last":false}})",
         R"(line \"one\"\n\ttwo \\ \u0001 \ud800)"},
        {"line feeds and characters beyond ASCII", R"({"kind":"command","name":"backup_part","args":{}})", "a\nb\r\n\xc3\xa9 \xf0\x9f\x98\x80\n"},
        {"nothing", R"({"kind":"command","name":"backup_part","args":{"id":"b"}})", ""},
        {"a command without arguments", R"({"kind":"command","name":"backup_part"})", "{\"a\":"},
    };
    for (const auto& [what, head, text] : cases) {
        SCOPED_TRACE(what);
        json expected = json::parse(head);
        expected["args"]["text"] = text;
        EXPECT_EQ(parse_call(std::string(head) + "\n" + text), expected);
    }
}

TEST(BridgeCallTest, ACallThatCantBeReadIsRefused) {
    const std::string_view calls[] = {
        "",
        "{\"kind\":\"command\"",
        "not json\ntext",
        "{\"kind\":\"command\",\"name\":\"backup_part\",\"args\":{}} trailing\ntext",
        // The text has one place only.
        "{\"kind\":\"command\",\"name\":\"backup_part\",\"args\":{\"text\":\"a\"}}\nb",
        "{\"kind\":\"command\",\"name\":\"backup_part\",\"args\":[]}\ntext",
        "{\"kind\":\"shell\",\"op\":\"set_title\",\"title\":\"x\"}\ntext",
        "[1]\ntext",
        "[1]",
        "\"call\"",
    };
    for (const auto call : calls) {
        SCOPED_TRACE(call);
        auto parsed = parse_call(call);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, "The call could not be read.");
    }
}

// A key given twice in a call is refused wherever it is, whichever of its values a reader would
// keep: in a command's arguments with the argument error for the argument that holds it.
const struct RepeatedKeyCase {
    const char* what;
    std::string head;  // a call's JSON text
    std::string message;
} repeated_key_cases[] = {
    {"an argument", R"({"kind":"command","name":"file_save","args":{"path":"a.txt","workfolderId":"w","path":"b.txt"}})",
     "Argument \"path\" of command file_save could not be read: the key is given twice."},
    {"the same value twice", R"({"kind":"command","name":"file_save","args":{"path":"a.txt","path":"a.txt"}})",
     "Argument \"path\" of command file_save could not be read: the key is given twice."},
    {"inside an argument's object", R"({"kind":"command","name":"file_save","args":{"path":"a.txt","format":{"encoding":"utf8","bom":false,"encoding":"utf16le"}}})",
     "Argument \"format\" of command file_save could not be read: the key \"encoding\" is given twice."},
    {"deeper, in a list", R"({"kind":"command","name":"fs_transfer_run","args":{"sources":[{"workfolderId":"w","path":"a"},{"path":"b","path":"c"}]}})",
     "Argument \"sources\" of command fs_transfer_run could not be read: the key \"path\" is given twice."},
    {"the arguments before the name", R"({"args":{"id":"a","id":"b"},"kind":"command","name":"workfolder_remove"})",
     "Argument \"id\" of command workfolder_remove could not be read: the key is given twice."},
    {"the name", R"({"kind":"command","name":"workfolder_remove","name":"app_exit","args":{}})", "The call could not be read."},
    {"the arguments", R"({"kind":"command","name":"workfolder_remove","args":{"id":"a"},"args":{"id":"b"}})", "The call could not be read."},
    {"in arguments that are a list", R"({"kind":"command","name":"workfolder_remove","args":[{"id":"a","id":"b"}]})", "The call could not be read."},
};

TEST(BridgeCallTest, AKeyGivenTwiceRefusesTheCall) {
    for (const auto& [what, head, message] : repeated_key_cases) {
        SCOPED_TRACE(what);
        for (const std::string& call : {head, head + "\ntext"}) {
            auto parsed = parse_call(call);
            ASSERT_FALSE(parsed) << parsed->dump();
            EXPECT_EQ(parsed.error().message, message);
        }
    }
    // A shell operation has no arguments to name.
    auto shell = parse_call(R"({"kind":"shell","op":"set_title","title":"a","title":"b"})");
    ASSERT_FALSE(shell);
    EXPECT_EQ(shell.error().message, "The call could not be read.");
}

// A bulk call's body as the window reads it from its request: `bound` is the most bytes the request
// says it has (0: not said), which the body need not keep to.
Result<json> read_body(const std::string& body, std::size_t bound, std::size_t limit = 256u << 20) {
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
    auto read = read_call_body(stream.get(), bound, limit);
    if (!read) return fail(read.error());
    return read_bulk_body(std::move(*read));
}

// A bulk call's body: the same form, as bytes, the text required to be UTF-8. It is read whole
// whatever its size and whatever bound on it its request gave.
TEST(BridgeCallTest, ABulkBodyIsACommandCallWithItsText) {
    const std::string head = R"({"kind":"command","name":"file_save","args":{"path":"a.txt"}})";
    const std::string line = "a\nb \xc3\xa9\n\"\\ \xf0\x9f\x98\x80";
    std::string large;
    while (large.size() < 3 * 1024 * 1024) large += line;
    constexpr std::size_t no_bound = static_cast<std::size_t>(-1);
    const struct {
        const char* what;
        std::string text;
        std::size_t slack;  // the bound given: the size of head and text plus this
    } cases[] = {
        {"a short text, its exact size given", line, 0},
        {"nothing after the line feed", "", 0},
        {"a text beyond the first piece read, its exact size given", large, 0},
        {"a text beyond the first piece read, no bound given", large, no_bound},
        {"a text larger than its bound", large, static_cast<std::size_t>(-1000)},
        {"a text well within its bound", large, 2 * large.size()},
    };
    for (const auto& [what, text, slack] : cases) {
        SCOPED_TRACE(what);
        const std::string body = head + "\n" + text;
        auto call = read_body(body, slack == no_bound ? 0 : body.size() + slack);
        ASSERT_TRUE(call) << call.error().message;
        // The text is compared apart: a failure prints its length, not megabytes.
        const std::string read_text = call->at("args").at("text").get<std::string>();
        call->at("args").erase("text");
        EXPECT_EQ(*call, json::parse(head));
        EXPECT_EQ(read_text.size(), text.size());
        EXPECT_TRUE(read_text == text);
    }
}

TEST(BridgeCallTest, ABulkBodyWithAKeyGivenTwiceIsRefused) {
    for (const auto& [what, head, message] : repeated_key_cases) {
        SCOPED_TRACE(what);
        auto call = read_body(head + "\ntext", 0);
        ASSERT_FALSE(call) << call->dump();
        EXPECT_EQ(call.error().message, message);
    }
}

TEST(BridgeCallTest, ABulkBodyThatIsNoCallIsRefusedWithItsMessage) {
    const std::string head = R"({"kind":"command","name":"file_save","args":{}})";
    const std::size_t limit = 2 * 1024 * 1024;
    const struct {
        const char* what;
        std::string body;
        std::string message;
    } cases[] = {
        {"empty", "", "The call could not be read."},
        {"no line feed", head, "The call could not be read."},
        {"bad JSON", "{\"kind\":\n text", "The call could not be read."},
        {"no command", R"({"kind":"shell","op":"set_title"})" "\ntext", "The call could not be read."},
        {"no name", R"({"kind":"command","args":{}})" "\ntext", "The call could not be read."},
        {"a text in the JSON too", R"({"kind":"command","name":"file_save","args":{"text":"a"}})" "\nb", "The call could not be read."},
        {"text not UTF-8", head + "\nab\xff\xfe", "Argument \"text\" of command file_save could not be read: the text is not UTF-8."},
        {"a lone surrogate's bytes", head + "\n\xed\xa0\x80", "Argument \"text\" of command file_save could not be read: the text is not UTF-8."},
        {"a character cut short", head + "\na\xc3", "Argument \"text\" of command file_save could not be read: the text is not UTF-8."},
        {"no line feed in the first 64 KiB", head + std::string(64 * 1024, ' ') + "\ntext", "The call could not be read."},
        {"larger than the limit", head + "\n" + std::string(limit, 'x'), "The call is too large."},
        {"larger than the limit within the first piece read", std::string(limit + 1, '\n'), "The call is too large."},
    };
    for (const auto& [what, body, message] : cases) {
        SCOPED_TRACE(what);
        for (const std::size_t bound : {body.size(), std::size_t{0}}) {
            auto call = read_body(body, bound, limit);
            ASSERT_FALSE(call);
            EXPECT_EQ(call.error().message, message);
        }
    }
}

}  // namespace
}  // namespace quorvane
