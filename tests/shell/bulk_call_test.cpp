// Bulk calls through a real web view: the page takes a call's place with a message and POSTs its
// body to the app's scheme, as the app's bridge does, and the body reaches the same dispatcher.
// Bodies that are not a call's, and calls that give a key twice, are refused with the command's
// message and change nothing on disk.

#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/load_app_state.hpp"
#include "files/text_file_commands.hpp"
#include "shell/app_window.hpp"
#include "support/main_loop.hpp"
#include "support/seed.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using nlohmann::json;

// The page only loads its module from /bulk.js, served by the pages callback below, because the
// policy given to the window has no 'unsafe-inline', so an inline script would be refused.
const std::string bulk_page = R"(<!doctype html><script type="module" src="/bulk.js"></script>)";

// Each case is a body (or a request that is no POST of a body) and what the call's place is
// answered; the page reports them all at once. Good bodies go as strings, as the bridge sends them;
// bad ones as bytes, which any page could send instead.
const std::string bulk_script = R"(
const handler = window.webkit.messageHandlers.quorvane;
const send = async (message) => JSON.parse(await handler.postMessage(JSON.stringify(message)));
const settle = (promise) => promise.then((value) => ({value}), (e) => ({error: String(e.message ?? e)}));
const bytes = (...parts) => {
  const encoded = parts.map((part) => typeof part === "string" ? new TextEncoder().encode(part) : Uint8Array.from(part));
  const all = new Uint8Array(encoded.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of encoded) { all.set(part, at); at += part.length; }
  return all;
};
const head = (name, args) => JSON.stringify({kind: "command", name, args});
let last = 0;
// A bulk call as the bridge makes it; a body the native side did not take frees the place.
async function bulk(body, {method = "POST", path} = {}) {
  const ticket = ++last;
  const answer = settle(send({kind: "bulk", ticket}));
  // The bound on its size the bridge gives, three bytes for each UTF-16 unit.
  const headers = body === undefined ? {} : {"X-Body-Bound": String(typeof body === "string" ? 3 * body.length : body.length)};
  const taken = await fetch(path ?? `/call/${ticket}`, {method, body, headers}).then((r) => r.ok, () => false);
  if (!taken) await send({kind: "bulk_lost", ticket});
  return answer;
}
const save = (args) => head("file_save", {workfolderId: "wf-1", path: "doc.txt", format: {encoding: "utf8", bom: false, eol: "lf"}, ...args});
(async () => {
  const results = {};
  const text = "line \u00e9 \u{1f600} \"quoted\" \\ back\n".repeat(100000);
  results.saved = await bulk(`${save({expected: null})}\n${text}`);
  const stamp = results.saved.value?.stamp;
  const cases = {
    noLineFeed: bytes(save({expected: stamp})),
    badJson: bytes("{\"kind\":\"command\",\n", text),
    notUtf8: bytes(save({expected: stamp}), "\n", [0x61, 0xff, 0xfe, 0x62]),
    tooLarge: bytes(save({expected: stamp}), "\n", "x".repeat(52428801)),
    textInTheJson: bytes(head("file_save", {text: "a"}), "\n", "b"),
    unknownCommand: bytes(head("no_such_command", {}), "\n", text),
  };
  for (const [name, body] of Object.entries(cases)) results[name] = await bulk(body);
  // A key given twice, the later value the one that would save: written by hand, as the page's own
  // JSON never repeats one.
  const twice = (call, key, first) => call.replace(`"${key}":`, `"${key}":${JSON.stringify(first)},"${key}":`);
  const current = save({expected: stamp});
  const repeated = {
    repeatedInMessage: `${twice(current, "path", "other.txt")}\nchanged`,
    repeatedNestedInMessage: `${twice(current, "eol", "crlf")}\nchanged`,
    repeatedInMessageWithItsText: twice(save({expected: stamp, text: "changed"}), "path", "other.txt"),
  };
  for (const [name, call] of Object.entries(repeated)) results[name] = await settle(handler.postMessage(call).then(JSON.parse));
  results.repeatedInBulk = await bulk(`${twice(current, "workfolderId", "wf-2")}\n${text}changed`);
  results.repeatedNestedInBulk = await bulk(`${twice(current, "encoding", "utf16le")}\n${text}changed`);
  results.get = await bulk(undefined, {method: "GET"});
  results.noTicket = await bulk(bytes(save({expected: stamp}), "\n", "x"), {path: "/call/x"});
  // A body may come before its place: it waits for it.
  await fetch("/call/1000", {method: "POST", body: bytes(head("record", {what: "early"}), "\n", "e")});
  results.early = await settle(send({kind: "bulk", ticket: 1000}));
  // A small call made after a bulk one is run after it, whichever arrives first.
  last = 2000;
  const ordered = [bulk(`${head("record", {what: "bulk"})}\n${text}`), settle(send({kind: "command", name: "record", args: {what: "small"}}))];
  await Promise.all(ordered);
  await send({kind: "command", name: "report", args: {what: "results", value: results}});
})();
)";

// Both tests in this file share this fixture; GTK is set up once for the suite, before any window
// is created.
class BulkCallTest : public ::testing::Test {
protected:
    // gtk_init_check returns false when there is no display, and the assertion then fails the
    // whole suite instead of letting each test crash on window creation.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the shell tests need a display (run under xvfb-run)"; }
};

// Seeds a workfolder, serves the bulk page, and waits for the page's single report; every check
// below then reads that report or the disk.
TEST_F(BulkCallTest, BodiesReachTheDispatcherInCallOrderAndBadOnesAreRefused) {
    testing::TempFolder temp;
    std::filesystem::create_directories(temp / "project");
    // "wf-1" must resolve to temp/project, since every file_save the script sends names that
    // workfolder and the path doc.txt.
    testing::seed_data_folder(temp / "data", {testing::workfolder_record("wf-1", "project", temp / "project")});
    auto state = load_app_state(temp / "data", sweep_orphan_processes(temp / "data"));
    // The pages callback answers only the two paths of the page and returns nullopt for any other.
    auto window = AppWindow::create(WindowConfig{
        .pages = [](std::string_view path) -> std::optional<ServedFile> {
            if (path == "/index.html") return ServedFile{bulk_page, "text/html; charset=utf-8"};
            if (path == "/bulk.js") return ServedFile{bulk_script, "text/javascript"};
            return std::nullopt;
        },
        .content_security_policy = "default-src 'self'; connect-src 'self'",
        .start_uri = app_start_uri,
        .ready_timeout = std::chrono::seconds(60),
    });

    // file_save comes from add_text_file_commands; "report" and "record" exist only for this test.
    CommandTable table;
    add_text_file_commands(table);
    json results;
    // take_value moves the page's whole results object out of the arguments; results turning
    // non-null is what ends the wait below.
    table.add_sync("report", [&results](const CommandArgs& args, CommandContext&) -> CommandResult {
        if (auto value = args.take_value("value")) results = std::move(*value);
        return json_null();
    });
    std::vector<std::string> recorded;
    // Logs "what:" plus the first four bytes of the call's text, so the order check can tell which
    // call ran and that a bulk body arrived as its text. For example, the early call with body "e"
    // gives "early:e", the bulk call gives "bulk:line", and the small call has no text, so
    // value_or("") gives "small:".
    table.add_sync("record", [&recorded](const CommandArgs& args, CommandContext&) -> CommandResult {
        recorded.push_back(args.string("what").value_or("?") + ":" + args.string("text").value_or("").substr(0, 4));
        return json_null();
    });
    // The table is moved into the dispatcher, so it cannot be used after this line.
    Dispatcher dispatcher(std::move(table), CommandContext{state, window});
    // The dispatcher is set before load, so the page's first messages already find it.
    window->set_dispatcher(&dispatcher);
    window->load();
    // The budget is long because the page sends several multi-megabyte bodies one after another.
    ASSERT_TRUE(testing::run_main_loop_until([&] { return !results.is_null(); }, 120)) << "the page never reported";

    std::string text;
    // Builds the same line as the script, as UTF-8 bytes: 29 bytes a line, so 100,000 lines make
    // 2,900,000 bytes.
    for (int i = 0; i < 100000; ++i) text += "line \xc3\xa9 \xf0\x9f\x98\x80 \"quoted\" \\ back\n";
    // The first call has expected null and is the only one meant to save; its stamp is what every
    // later case passes as expected.
    EXPECT_EQ(results["saved"]["value"]["kind"], "saved") << results["saved"].dump();
    // The file holds exactly what followed the first line feed of the body, so the text's own line
    // feeds stay part of the text.
    EXPECT_EQ(testing::read_text(temp / "project" / "doc.txt"), text);

    // settle turns each rejected promise into {error: message}, so each entry is the refusal text
    // a case must get. Cases named "InMessage" go through postMessage with no bulk body, so the
    // repeated-key check is expected for small calls too. get and noTicket are requests the
    // script's fetch reports as not taken, after which it frees the place with bulk_lost. tooLarge
    // carries 52,428,801 bytes of text, one past 50 × 1024 × 1024.
    const std::map<std::string, std::string> refused = {
        {"noLineFeed", "The call could not be read."},
        {"badJson", "The call could not be read."},
        {"notUtf8", "Argument \"text\" of command file_save could not be read: the text is not UTF-8."},
        {"tooLarge", "The file is too large to save."},
        {"textInTheJson", "The call could not be read."},
        {"unknownCommand", "Command no_such_command not found."},
        {"repeatedInMessage", "Argument \"path\" of command file_save could not be read: the key is given twice."},
        {"repeatedNestedInMessage", "Argument \"format\" of command file_save could not be read: the key \"eol\" is given twice."},
        {"repeatedInMessageWithItsText", "Argument \"path\" of command file_save could not be read: the key is given twice."},
        {"repeatedInBulk", "Argument \"workfolderId\" of command file_save could not be read: the key is given twice."},
        {"repeatedNestedInBulk", "Argument \"format\" of command file_save could not be read: the key \"encoding\" is given twice."},
        {"get", "The call's text did not arrive."},
        {"noTicket", "The call's text did not arrive."},
    };
    // The case name is streamed with each failure, since one loop checks all thirteen cases.
    for (const auto& [name, message] : refused) {
        EXPECT_EQ(results[name], (json{{"error", message}})) << name;
    }
    // None of them changed the file or left a temporary file beside it.
    EXPECT_EQ(testing::read_text(temp / "project" / "doc.txt"), text);
    // A count of one means doc.txt is the only entry, so no refused save left a temporary file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp / "project"), std::filesystem::directory_iterator()), 1);

    // The body posted to /call/1000 came before its place existed; the value is null because
    // "record" returns json_null.
    EXPECT_EQ(results["early"], (json{{"value", nullptr}}));
    // The early call ran first. The bulk call (ticket 2001) ran before the small call, even though
    // the small message may reach the native side before the bulk body does.
    EXPECT_EQ(recorded, (std::vector<std::string>{"early:e", "bulk:line", "small:"}));
    // The dispatcher is a local destroyed before the window, so the window's pointer to it is
    // cleared before shutting it down.
    window->set_dispatcher(nullptr);
    dispatcher.shut_down();
}

// A large answer is handed to the page's function in pieces ahead of the reply, which then carries
// only its number; a page without that function gets the whole answer in the reply itself.
const std::string answer_script = R"(
const handler = window.webkit.messageHandlers.quorvane;
const answers = new Map();
const results = {};
const ask = async (name) => {
  const reply = await handler.postMessage(JSON.stringify({kind: "command", name, args: {}}));
  if (typeof reply !== "number") return {road: typeof reply, value: JSON.parse(reply)};
  const {json, text, kinds} = answers.get(reply);
  const value = JSON.parse(json.join(""));
  if (text.length > 0) value.text = text.join("");
  return {road: [...new Set(kinds)].join(", "), pieces: kinds.length, value};
};
const part = (number, piece, kind) => {
  if (!answers.has(number)) answers.set(number, {json: [], text: [], kinds: []});
  const answer = answers.get(number);
  answer.kinds.push(kind);
  if (kind === "json") answer.json.push(piece);
  else answer.text.push(kind === "escaped" ? JSON.parse(piece) : piece);
};
(async () => {
  results.small = await ask("small");
  window.__quorvane = {dispatch() {}, part};
  results.large = await ask("large");
  for (const name of ["ascii", "other", "mixed"]) results[name] = await ask(name);
  results.small2 = await ask("small");
  window.__quorvane = {dispatch() {}};
  results.withoutAnswerFunction = await ask("large");
  results.documentWithoutAnswerFunction = await ask("mixed");
  await handler.postMessage(JSON.stringify({kind: "command", name: "report", args: {value: results}}));
})();
)";

// No workfolder is seeded here; the commands only return answers, so the app state serves just to
// build the command context.
TEST_F(BulkCallTest, LargeAnswersComeAheadOfTheirReply) {
    testing::TempFolder temp;
    auto state = load_app_state(temp / "data", sweep_orphan_processes(temp / "data"));
    auto window = AppWindow::create(WindowConfig{
        .pages = [](std::string_view path) -> std::optional<ServedFile> {
            // The policy has no connect-src, since this page makes no fetch.
            if (path == "/index.html") return ServedFile{R"(<!doctype html><script type="module" src="/answer.js"></script>)", "text/html"};
            if (path == "/answer.js") return ServedFile{answer_script, "text/javascript"};
            return std::nullopt;
        },
        .content_security_policy = "default-src 'self'",
        .start_uri = app_start_uri,
        .ready_timeout = std::chrono::seconds(60),
    });
    // Each line is 19 bytes; the loop stops at 165,565 lines, which is 3,145,735 bytes, the first
    // size at or past 3 MiB.
    std::string large;
    while (large.size() < 3 * 1024 * 1024) large += "line \xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\\n";
    CommandTable table;
    json results;
    table.add_sync("report", [&results](const CommandArgs& args, CommandContext&) -> CommandResult {
        if (auto value = args.take_value("value")) results = std::move(*value);
        return json_null();
    });
    // A small answer, so the reply is expected to be a string even once the page has its part
    // function.
    table.add_sync("small", [](const CommandArgs&, CommandContext&) -> CommandResult { return to_json_text(json{{"text", "a"}}); });
    // The body runs on the pool and captures large by reference; large is declared before the
    // dispatcher, so it outlives every body.
    table.add_async("large", [&large](const CommandArgs&, CommandContext&) -> Result<BlockingBody> {
        return BlockingBody([&large]() -> CommandResult { return to_json_text(json{{"text", large}}); });
    });
    // Opened documents: their text carried apart from the JSON, which holds null for it.
    const std::string line = "line \"q\" \\ \t\n";
    // Each document is grown to at least 3 MiB. "ascii" is all ASCII, including a tab and quotes,
    // and "other" has non-ASCII characters on every line.
    std::map<std::string, std::string> documents;
    while (documents["ascii"].size() < 3 * 1024 * 1024) documents["ascii"] += line;
    while (documents["other"].size() < 3 * 1024 * 1024) documents["other"] += "\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80" + line;
    // A single two-byte character between two ASCII halves, so one answer is expected to mix text
    // and escaped pieces.
    documents["mixed"] = documents["ascii"] + "\xc3\xa9" + documents["ascii"];
    // Registers one command per document, named as the script asks for them. Each body keeps a
    // reference into the map, which stays valid because std::map never moves its elements.
    for (const auto& [name, document] : documents) {
        table.add_async(name, [&document](const CommandArgs&, CommandContext&) -> Result<BlockingBody> {
            return BlockingBody([&document]() -> CommandResult {
                // Other characters before the text's place, too: they are escaped, and the place moves.
                const std::string head = "{\"n\":\"\xc3\xa9\",\"kind\":\"text\",\"text\":null}";
                // The text goes apart from the JSON, at the byte offset of "null" in head, which
                // is 31 because é takes two bytes.
                return JsonText{.text = head, .apart = document, .apart_at = head.find("null")};
            });
        });
    }
    Dispatcher dispatcher(std::move(table), CommandContext{state, window});
    window->set_dispatcher(&dispatcher);
    window->load();
    // The wait ends when "report" stores the page's results.
    ASSERT_TRUE(testing::run_main_loop_until([&] { return !results.is_null(); }, 60)) << "the page never reported";

    // This was asked before window.__quorvane existed, so the whole answer came as a string reply.
    EXPECT_EQ(results["small"], (json{{"road", "string"}, {"value", {{"text", "a"}}}}));
    // "json" alone: a plain to_json_text answer has no separate text, so all its pieces carry
    // JSON.
    EXPECT_EQ(results["large"]["road"], "json");
    // A roughly 3 MiB answer is expected to cross in at least three pieces.
    EXPECT_GE(results["large"]["pieces"], 3);
    EXPECT_EQ(results["large"]["value"], (json{{"text", large}}));
    EXPECT_EQ(results["small2"]["road"], "string");
    // Once the page has no part function, even the large answer must come whole in the reply.
    EXPECT_EQ(results["withoutAnswerFunction"]["road"], "string");
    EXPECT_EQ(results["withoutAnswerFunction"]["value"], (json{{"text", large}}));
    // Expected kinds of piece per document: ASCII-only text crosses as it is, other text crosses
    // escaped, and mixed uses both.
    const std::map<std::string, std::string> roads = {{"ascii", "json, text"}, {"other", "json, escaped"}, {"mixed", "json, text, escaped"}};
    for (const auto& [name, road] : roads) {
        EXPECT_EQ(results[name]["road"], road) << name;
        // nlohmann::json objects compare regardless of key order; the joined text replaces the
        // null the JSON held.
        EXPECT_EQ(results[name]["value"], (json{{"kind", "text"}, {"text", documents[name]}, {"n", "\xc3\xa9"}})) << name;
    }
    // Without part, an answer with text apart still reaches the page whole, with the text inside
    // the JSON.
    EXPECT_EQ(results["documentWithoutAnswerFunction"]["road"], "string");
    EXPECT_EQ(results["documentWithoutAnswerFunction"]["value"], (json{{"kind", "text"}, {"text", documents["mixed"]}, {"n", "\xc3\xa9"}}));
    // The dispatcher is detached before shutting down, for the same reason as in the first test.
    window->set_dispatcher(nullptr);
    dispatcher.shut_down();
}

}  // namespace
}  // namespace quorvane
