// A call from the page is one JSON text, or a command's JSON text with its `text` argument after
// a line feed, taken byte for byte.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/bridge_call.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

TEST(BridgeCallTest, AJsonTextIsTheCall) {
    EXPECT_EQ(parse_call(R"({"kind":"command","name":"app_info","args":{"text":"a\nb"}})"),
              json::parse(R"({"kind":"command","name":"app_info","args":{"text":"a\nb"}})"));
    EXPECT_EQ(parse_call(R"({"kind":"shell","op":"set_title","title":"x"})"), json::parse(R"({"kind":"shell","op":"set_title","title":"x"})"));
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

TEST(BridgeCallTest, ACallThatCantBeReadIsDiscarded) {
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
    };
    for (const auto call : calls) {
        SCOPED_TRACE(call);
        EXPECT_TRUE(parse_call(call).is_discarded());
    }
}

// A bulk call's body: the same form, as bytes, the text required to be UTF-8.
TEST(BridgeCallTest, ABulkBodyIsACommandCallWithItsText) {
    const std::string head = R"({"kind":"command","name":"file_save","args":{"path":"a.txt"}})";
    const std::string text = "a\nb \xc3\xa9\n\"\\ \xf0\x9f\x98\x80";
    auto call = read_bulk_body(head + "\n" + text);
    ASSERT_TRUE(call) << call.error().message;
    json expected = json::parse(head);
    expected["args"]["text"] = text;
    EXPECT_EQ(*call, expected);
}

TEST(BridgeCallTest, ABulkBodyThatIsNoCallIsRefusedWithItsMessage) {
    const std::string head = R"({"kind":"command","name":"file_save","args":{}})";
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
    };
    for (const auto& [what, body, message] : cases) {
        SCOPED_TRACE(what);
        auto call = read_bulk_body(body);
        ASSERT_FALSE(call);
        EXPECT_EQ(call.error().message, message);
    }
}

}  // namespace
}  // namespace quorvane
