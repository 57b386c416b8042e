/*
 * Drives the file_open, file_stat and file_save commands through a harness against a Workfolder
 * seeded on disk, and calls mtime_text, temporary_file_name, file_stamp and save_text_file
 * directly. The TextFileCommands fixture builds the data folder with seed. Each test then writes
 * files under work, calls a command and compares the JSON answer, as rendered by outcome, with the
 * expected text or error. A save carries the stamp (mtime as a decimal nanosecond string, and
 * size) from an earlier open or stat, and a stale or absent stamp must give a conflict or missing
 * answer while leaving the file untouched. Helpers set times, read modes and list leftover
 * temporary files, so each test can check that nothing but the intended file changed.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <tuple>
#include <filesystem>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "files/text_files.hpp"
#include "support/child_process.hpp"
#include "support/harness.hpp"
#include "support/outcome.hpp"
#include "support/seed.hpp"

namespace quorvane {
namespace {

using namespace std::string_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::folder_names;
using testing::outcome;
using testing::read_text;
using testing::seed_data_folder;
using testing::workfolder_record;
using testing::write_text;

namespace fs = std::filesystem;

// The seeded Workfolder record and every fixture call use this same id, so any other id reaches
// the Workfolder-not-found path.
const std::string workfolder_id = "5b8e1f0c-2d3a-4b5c-8d6e-7f8091a2b3c4";

// A data folder with one Workfolder ("work" beside the data folder), a folder "outside" next to
// it, and two links in the Workfolder that lead there.
void seed(const fs::path& data) {
    // Both folders sit beside the data folder rather than inside it, which is where the fixture's
    // work and outside members look for them.
    const auto work = data.parent_path() / "work";
    const auto outside = data.parent_path() / "outside";
    fs::create_directories(work / "sub");
    fs::create_directories(outside);
    write_text(outside / "secret.txt", "secret");
    // Link targets are relative to the folder holding the link, so ../outside from work names the
    // sibling folder; the tests use these links to check that a path resolving outside the
    // Workfolder is refused.
    fs::create_directory_symlink("../outside", work / "out-link");
    fs::create_symlink("../outside/secret.txt", work / "secret-link.txt");
    seed_data_folder(data, {workfolder_record(workfolder_id, "Work", work)});
}

// Builds the format object file_save takes; its keys match the format that file_open returns, so
// an opened format can be passed straight back.
json format_json(std::string_view encoding, bool bom, std::string_view eol) { return {{"encoding", encoding}, {"bom", bom}, {"eol", eol}}; }

void set_mtime(const fs::path& file, std::int64_t seconds, long nanoseconds) {
    // The first timespec is the access time, left unchanged by UTIME_OMIT; only the modification
    // time is set, to whole seconds plus nanoseconds, so a test can fix the exact stamp the
    // commands report.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    // ASSERT in a void helper ends only this function, not the calling test, so the caller goes on
    // even when utimensat failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

unsigned mode_of(const fs::path& file) {
    struct stat info{};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits, so the result compares directly with octal modes such as 04755.
    return info.st_mode & 07777;
}

mode_t current_umask() {
    // The umask can only be read by setting it, so it is set to 0 and the old mask is put back at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A file of the given size that takes no room on disk: zero bytes throughout.
void make_sparse(const fs::path& file, std::uintmax_t size) {
    write_text(file, "");
    // Growing an empty file with resize_file leaves a hole, so tests reach sizes of tens of
    // megabytes without writing them.
    fs::resize_file(file, size);
}

// Each test gets a fresh Harness over a data folder built by seed, plus the paths of the
// Workfolder and of its sibling folder.
class TextFileCommands : public ::testing::Test {
protected:
    // h is declared before work and outside, so it is constructed first and its data folder exists
    // when both paths are derived from it; declaring the paths first would read h before it is
    // built.
    TextFileCommands() : h(seed), work(h.data_folder().parent_path() / "work"), outside(h.data_folder().parent_path() / "outside") {}

    // force is always sent, because file_open refuses a call without it (see UnreadableArguments).
    Result<ordered_json> open(const std::string& path, bool force = false) {
        return h.call("file_open", {{"workfolderId", workfolder_id}, {"path", path}, {"force", force}});
    }
    // expected is passed exactly as given, so tests can send a stamp object, a list, null or a
    // malformed value.
    Result<ordered_json> save(const std::string& path, const std::string& text, const json& format, const json& expected) {
        return h.call("file_save", {{"workfolderId", workfolder_id}, {"path", path}, {"text", text}, {"format", format}, {"expected", expected}});
    }
    Result<ordered_json> stat(const std::string& path) { return h.call("file_stat", {{"workfolderId", workfolder_id}, {"path", path}}); }

    // When stat gives no object, the current test is marked failed but keeps running, and null
    // json is returned.
    json stamp_of(const std::string& path) {
        auto answer = stat(path);
        EXPECT_TRUE(answer && answer->is_object()) << outcome(answer);
        // The answer is an ordered_json; dumping and parsing it yields a plain json that compares
        // equal to stamps taken from other answers whatever their key order.
        return answer ? json::parse(answer->dump()) : json();
    }

    // The names in the Workfolder's folder that a save may have left behind.
    std::vector<std::string> temporary_files() {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(work)) {
            // Matches the marker that temporary_file_name puts into every temporary name
            // (.a.txt.quorvane-<id>.tmp) anywhere below work; an empty result means no save left a
            // temporary file behind.
            if (entry.path().filename().string().find(".quorvane-") != std::string::npos) found.push_back(entry.path().string());
        }
        return found;
    }

    Harness h;
    fs::path work;
    fs::path outside;
};

// mtime_text joins seconds and nanoseconds into one decimal count: 1 s and 5 ns give 1000000005.
// Any time before zero, including a negative second with a positive nanosecond part, comes out as
// 0.
TEST(TextFileStamp, MtimeIsTheNanosecondCount) {
    struct Case {
        std::int64_t seconds;
        std::int64_t nanoseconds;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "0"},
        {0, 100, "100"},
        {1, 0, "1000000000"},
        {1, 5, "1000000005"},
        {1700000000, 123456789, "1700000000123456789"},
        {-1, 999999999, "0"},
        {-11644473600, 0, "0"},
        // Beyond 64 bits as a nanosecond count: still exact.
        {LLONG_MAX, 999999999, "9223372036854775807999999999"},
    };
    for (const auto& c : cases) EXPECT_EQ(mtime_text(c.seconds, c.nanoseconds), c.text) << c.seconds << "." << c.nanoseconds;
}

// temporary_file_name wraps a name as .name.quorvane-<id>.tmp, and shortens the name part when the
// result would exceed 255 bytes.
TEST(TextFileTemporaryName, FitsIntoOneFileName) {
    const std::string id(32, 'f');
    EXPECT_EQ(temporary_file_name("a.txt", id), ".a.txt.quorvane-" + id + ".tmp");

    const std::string longest(255, 'n');
    auto name = temporary_file_name(longest, id);
    EXPECT_EQ(name.size(), 255u);
    // The fixed parts take 1 + 10 + 32 + 4 = 47 bytes, so a 255-byte name keeps its first 208
    // bytes.
    EXPECT_EQ(name, "." + std::string(255 - 47, 'n') + ".quorvane-" + id + ".tmp");

    // One byte and 127 two-byte characters: a cut after 208 bytes would split a character.
    std::string wide = "x";
    for (int i = 0; i < 127; ++i) wide += "\xC3\xA9";
    // The string is x followed by pairs at bytes 1–2 through 253–254. Byte 207 is the first half
    // of a pair, so the name part is cut back to 207 bytes rather than 208.
    EXPECT_EQ(temporary_file_name(wide, id), "." + wide.substr(0, 207) + ".quorvane-" + id + ".tmp");
}

// Every file gets the same mtime, so the stamp part of each text answer is the same and only the
// size differs.
TEST_F(TextFileCommands, OpensEachEncodingWithItsStamp) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string answer;
    };
    // 123 ns past 1700000000 s appears as 1700000000000000123, a single decimal nanosecond count.
    const std::string stamp = R"("stamp":{"mtime":"1700000000000000123","size":)";
    // A file with no line break, including an empty one, reports crlf. caf\xE9 is not valid UTF-8
    // and is read as windows1252, but a UTF-8 BOM followed by an invalid byte makes the file
    // binary. Binary answers carry no text, format or stamp.
    const Case cases[] = {
        {"utf8.txt", "a\r\nb\r\n", R"({"kind":"text","text":"a\nb\n","format":{"encoding":"utf8","bom":false,"eol":"crlf"},)" + stamp + "6}}"},
        {"utf16.txt", "\xFF\xFE" "a\0\n\0"s, R"({"kind":"text","text":"a\n","format":{"encoding":"utf16le","bom":true,"eol":"lf"},)" + stamp + "6}}"},
        {"latin.txt", "caf\xE9", R"({"kind":"text","text":"café","format":{"encoding":"windows1252","bom":false,"eol":"crlf"},)" + stamp + "4}}"},
        {"empty.txt", "", R"({"kind":"text","text":"","format":{"encoding":"utf8","bom":false,"eol":"crlf"},)" + stamp + "0}}"},
        {"image.bin", "\x89PNG\0\0\0\x0DIHDR"s, R"({"kind":"binary"})"},
        // Would lose its last byte on the first save.
        {"odd.txt", "a\0b"s, R"({"kind":"binary"})"},
        {"broken.txt", "\xEF\xBB\xBF" "a\xFF", R"({"kind":"binary"})"},
    };
    for (const auto& c : cases) {
        write_text(work / c.name, c.bytes);
        set_mtime(work / c.name, 1700000000, 123);
        EXPECT_EQ(outcome(open(c.name)), c.answer) << c.name;
    }
    EXPECT_EQ(outcome(stat("utf8.txt")), R"({"mtime":"1700000000000000123","size":6})");
    // Through a link that stays inside the Workfolder.
    fs::create_symlink("../utf8.txt", work / "sub" / "link.txt");
    // A link resolving inside the Workfolder gets the same answer as its target, stamp included,
    // because the stamp is taken from the target file.
    EXPECT_EQ(outcome(open("sub/link.txt")), outcome(open("utf8.txt")));
}

// What is no regular file is told apart by its metadata, before anything opens it: a socket
// can't be opened at all, and opening a pipe would release whoever waits to write into it.
TEST_F(TextFileCommands, SpecialFilesAreBinaryWithoutBeingOpened) {
    // No process ever opens the pipe for writing, so a command that opened it for reading would
    // block and hang the test.
    ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (work / "socket").string();
    // sun_path has a fixed size; the path must be shorter than it so that the zero-filled address
    // still ends in a NUL after the copy.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path) << "the temporary folder's path is too long for a socket";
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    // Binding creates the socket file at socket_path, so the command finds a socket there to
    // classify.
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const char* name : {"pipe", "socket"}) EXPECT_EQ(outcome(open(name)), R"({"kind":"binary"})") << name;
    ::close(server);
}

TEST_F(TextFileCommands, StampOfOldFiles) {
    write_text(work / "a.txt", "x");
    set_mtime(work / "a.txt", 1, 0);
    EXPECT_EQ(outcome(stat("a.txt")), R"({"mtime":"1000000000","size":1})");
    // A time before zero is reported as mtime 0, while the size stays exact.
    set_mtime(work / "a.txt", -5, 0);
    EXPECT_EQ(outcome(stat("a.txt")), R"({"mtime":"0","size":1})");
}

TEST_F(TextFileCommands, StatOfWhatIsNotThere) {
    // A missing file in an existing folder gives a null answer, not an error; only a missing
    // folder along the path is an error, and it names the first missing part.
    EXPECT_EQ(outcome(stat("missing.txt")), "null");
    EXPECT_EQ(outcome(stat("sub/missing.txt")), "null");
    EXPECT_EQ(outcome(stat("nofolder/missing.txt")), "error: Not found: nofolder");
}

TEST_F(TextFileCommands, SaveCreatesReplacesAndDetectsConflicts) {
    const json utf8 = format_json("utf8", false, "lf");
    // A new file: the editor knows of none, and none is there.
    auto created = save("new.txt", "one\n", utf8, nullptr);
    ASSERT_TRUE(created) << outcome(created);
    EXPECT_EQ((*created)["kind"], "saved");
    EXPECT_EQ(read_text(work / "new.txt"), "one\n");
    // The stamp in the save answer equals a fresh stat, so the editor can use it for its next save
    // without asking again.
    EXPECT_EQ(json::parse(created->dump())["stamp"], stamp_of("new.txt"));
    EXPECT_EQ(mode_of(work / "new.txt"), 0666u & ~current_umask()) << "a new file gets the user's umask, as any new file does";

    // Saving over the version it was given.
    auto replaced = save("new.txt", "two\n", utf8, json::parse((*created)["stamp"].dump()));
    ASSERT_TRUE(replaced) << outcome(replaced);
    EXPECT_EQ((*replaced)["kind"], "saved");
    EXPECT_EQ(read_text(work / "new.txt"), "two\n");
    EXPECT_EQ(json::parse((*replaced)["stamp"].dump()), stamp_of("new.txt"));

    // The stamp may also come as a list, and a missing "expected" means no file is expected.
    const json stamp = stamp_of("new.txt");
    // A two-item list [mtime, size] is accepted in place of the object.
    EXPECT_EQ((*save("new.txt", "three\n", utf8, json::array({stamp["mtime"], stamp["size"]})))["kind"], "saved");
    // Leaving out expected acts as null, so with new.txt present the answer is conflict and
    // nothing is written.
    EXPECT_EQ(outcome(h.call("file_save", {{"workfolderId", workfolder_id}, {"path", "new.txt"}, {"text", "x"}, {"format", utf8}})),
              R"({"kind":"conflict"})");

    struct Case {
        const char* name;
        json expected;
        std::string answer;
    };
    // current is taken after the last successful save. Each case below differs from it in one way
    // and must leave three\n on disk.
    const json current = stamp_of("new.txt");
    // Appending 0 to the mtime string multiplies the count by ten, so it cannot match; adding one
    // to size does the same for the size.
    const Case cases[] = {
        {"no file expected, one is there", nullptr, R"({"kind":"conflict"})"},
        {"size differs", {{"mtime", current["mtime"]}, {"size", current["size"].get<std::uint64_t>() + 1}}, R"({"kind":"conflict"})"},
        {"mtime differs", {{"mtime", current["mtime"].get<std::string>() + "0"}, {"size", current["size"]}}, R"({"kind":"conflict"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(save("new.txt", "lost\n", utf8, c.expected)), c.answer) << c.name;
        EXPECT_EQ(read_text(work / "new.txt"), "three\n") << c.name;
    }

    fs::remove(work / "new.txt");
    // With the file gone but a stamp expected, the answer is missing rather than conflict, and the
    // save does not recreate the file.
    EXPECT_EQ(outcome(save("new.txt", "lost\n", utf8, current)), R"({"kind":"missing"})");
    EXPECT_FALSE(fs::exists(work / "new.txt"));
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

TEST_F(TextFileCommands, FileChangedBetweenOpenAndSaveConflicts) {
    const json utf8 = format_json("utf8", false, "crlf");
    write_text(work / "doc.txt", "mine\r\n");
    auto opened = open("doc.txt");
    ASSERT_TRUE(opened) << outcome(opened);
    // The stamp as open returned it, kept for the later save.
    const json seen = json::parse((*opened)["stamp"].dump());

    // Another program writes the same number of bytes; only the time tells the versions apart.
    write_text(work / "doc.txt", "them\r\n");
    // Setting the mtime to 1 s makes it differ from the time of the opened version, since the
    // sizes are equal.
    set_mtime(work / "doc.txt", 1, 0);
    EXPECT_EQ(outcome(save("doc.txt", "mine, edited\n", utf8, seen)), R"({"kind":"conflict"})");
    EXPECT_EQ(read_text(work / "doc.txt"), "them\r\n");

    // Keeping mine: the current stamp lets the save through.
    auto kept = save("doc.txt", "mine, edited\n", utf8, stamp_of("doc.txt"));
    EXPECT_EQ((*kept)["kind"], "saved");
    // The editor's lf text is written with the format's crlf, so the line ending on disk is \r\n.
    EXPECT_EQ(read_text(work / "doc.txt"), "mine, edited\r\n");
}

TEST_F(TextFileCommands, SavesBackInTheFilesOwnFormat) {
    struct Case {
        const char* name;
        std::string bytes;       // the file as another program wrote it
        std::string edited;      // the editor's text
        std::string on_disk;     // the file after the save, or the save's error
    };
    // Format and stamp come from open, so each save writes back the encoding, BOM and line ending
    // that open detected. utf16be.txt has no BOM and is still read as big-endian; the euro sign
    // becomes 20 AC there and byte 80 in Windows-1252. An empty text gives a file holding only its
    // BOM, or an empty file when there is none.
    const Case cases[] = {
        {"utf16le.txt", "\xFF\xFE" "a\0\r\0\n\0"s, "x\ny", "\xFF\xFE" "x\0\r\0\n\0y\0"s},
        {"utf16be.txt", "\0a\0\n"s, "\xE2\x82\xAC\n", "\x20\xAC\0\n"s},
        {"latin.txt", "caf\xE9\r\n", "caf\xC3\xA9 \xE2\x82\xAC\n", "caf\xE9 \x80\r\n"},
        {"bom.txt", "\xEF\xBB\xBF" "a\n", "", "\xEF\xBB\xBF"},
        {"plain.txt", "a\n", "", ""},
        {"arrow.txt", "caf\xE9", "\xE2\x86\x92",
         "error: The character \"\xE2\x86\x92\" can't be saved in Windows-1252 (the file's encoding)."},
        {"nul.txt", "a\n", "\0"s, "error: Save aborted: the encoded content is empty. The file on disk is unchanged."},
    };
    for (const auto& c : cases) {
        write_text(work / c.name, c.bytes);
        auto opened = open(c.name);
        ASSERT_TRUE(opened && (*opened)["kind"] == "text") << c.name << ": " << outcome(opened);
        auto saved = save(c.name, c.edited, json::parse((*opened)["format"].dump()), json::parse((*opened)["stamp"].dump()));
        // A failing case must leave the bytes that were written before the open.
        if (c.on_disk.starts_with("error: ")) {
            EXPECT_EQ(outcome(saved), c.on_disk) << c.name;
            EXPECT_EQ(read_text(work / c.name), c.bytes) << c.name;
        } else {
            EXPECT_TRUE(saved && (*saved)["kind"] == "saved") << c.name << ": " << outcome(saved);
            EXPECT_EQ(read_text(work / c.name), c.on_disk) << c.name;
        }
    }
    // No case, failing or not, may leave a temporary file behind.
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

TEST_F(TextFileCommands, SizeLimitsOfOpen) {
    struct Case {
        std::uintmax_t size;
        bool sparse;  // zero bytes only: binary when read
        bool force;
        std::string answer;  // for text, "text" and the length of the text
    };
    // Up to 10485760 bytes opens as text. One byte more gives large unless force is set; force
    // raises the limit to 52428800, and past that the answer is tooLarge whatever force says.
    // Sparse files hold only zero bytes, so below the upper limit they are binary even without
    // force.
    const Case cases[] = {
        {10'485'760, false, false, "text 10485760"},
        {10'485'761, false, false, R"({"kind":"large","size":10485761})"},
        {10'485'761, false, true, "text 10485761"},
        {52'428'800, false, true, "text 52428800"},
        {52'428'801, true, true, R"({"kind":"tooLarge","size":52428801})"},
        {20'000'000, true, false, R"({"kind":"binary"})"},
        {60'000'000, true, false, R"({"kind":"tooLarge","size":60000000})"},
    };
    for (const auto& c : cases) {
        // The same name serves every case; each pass rewrites big.txt at the case's size.
        const auto file = work / "big.txt";
        if (c.sparse) {
            make_sparse(file, c.size);
        } else {
            write_text(file, std::string(c.size, 'a'));
        }
        auto answer = open("big.txt", c.force);
        ASSERT_TRUE(answer) << c.size << ": " << outcome(answer);
        const bool text = (*answer)["kind"] == "text";
        // Text answers are reduced to their length so the expected strings stay short.
        EXPECT_EQ(text ? fmt::format("text {}", (*answer)["text"].get_ref<const std::string&>().size()) : answer->dump(), c.answer) << c.size;
    }
}

TEST_F(TextFileCommands, SizeLimitOfSave) {
    const json utf8 = format_json("utf8", false, "lf");
    // The workfolder id is unknown, yet the answer is the size error, so text over 52428800 bytes
    // is refused before the Workfolder is looked up.
    EXPECT_EQ(outcome(h.call("file_save", {{"workfolderId", "no-such-workfolder"},
                                           {"path", "big.txt"},
                                           {"text", std::string(52'428'801, 'a')},
                                           {"format", utf8},
                                           {"expected", nullptr}})),
              "error: The file is too large to save.");
    EXPECT_FALSE(fs::exists(work / "big.txt"));
    // Exactly 52428800 bytes of text still saves.
    auto saved = save("big.txt", std::string(52'428'800, 'a'), utf8, nullptr);
    EXPECT_TRUE(saved && (*saved)["kind"] == "saved") << outcome(saved);
    EXPECT_EQ(fs::file_size(work / "big.txt"), 52'428'800u);
}

TEST_F(TextFileCommands, RefusesPathsOutsideAndBadNames) {
    fs::create_directories(outside / "abs");
    write_text(work / "file.txt", "inside");
    const json utf8 = format_json("utf8", false, "lf");
    struct Case {
        const char* what;
        std::string path;
        std::string open;
        std::string save;
        std::string stat;
    };
    const std::string outside_message = "error: The path is outside the Workfolder.";
    const std::string absolute = (outside / "abs" / "new.txt").string();
    // Any .. segment is refused, even one that stays inside, and a path through a link is refused
    // once it resolves outside. Where open answers Not found with the whole path, save and stat
    // instead check the name itself or its parent folder, and name the failing part.
    const Case cases[] = {
        {"dot-dot", "../outside/secret.txt", outside_message, outside_message, outside_message},
        {"dot-dot inside the path", "sub/../../outside/new.txt", outside_message, outside_message, outside_message},
        {"dot-dot that stays inside", "sub/../file.txt", outside_message, outside_message, outside_message},
        {"folder link leading outside", "out-link/secret.txt", outside_message, outside_message, outside_message},
        {"new file through a folder link leading outside", "out-link/new.txt", "error: Not found: out-link/new.txt", outside_message,
         outside_message},
        {"file link leading outside", "secret-link.txt", outside_message, outside_message, outside_message},
        // An absolute path is read below the Workfolder, where nothing by that name exists.
        {"absolute path", absolute, "error: Not found: " + absolute, "error: Not found: " + (outside / "abs").string(),
         "error: Not found: " + (outside / "abs").string()},
        {"NUL in the name", "file.txt\0.bak"s, "error: Not found: file.txt\0.bak"s, "error: A name can't contain control characters.",
         "error: A name can't contain control characters."},
        {"reserved name", "CON.txt", "error: Not found: CON.txt", "error: \"CON\" is reserved by Windows.", "error: \"CON\" is reserved by Windows."},
        {"missing folder", "nofolder/new.txt", "error: Not found: nofolder/new.txt", "error: Not found: nofolder", "error: Not found: nofolder"},
        {"a file as the folder", "file.txt/new.txt", "error: Not found: file.txt/new.txt", "error: The target is not a folder.",
         "error: The target is not a folder."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(open(c.path)), c.open) << c.what;
        // Whatever the editor claims to expect, nothing is written.
        for (const json& expected : {json(nullptr), json{{"mtime", "1"}, {"size", 6}}}) {
            EXPECT_EQ(outcome(save(c.path, "written", utf8, expected)), c.save) << c.what << " " << expected.dump();
        }
        EXPECT_EQ(outcome(stat(c.path)), c.stat) << c.what;
    }
    // After all cases the files inside and outside are unchanged and outside holds no new name, so
    // no refused save wrote anything.
    EXPECT_EQ(read_text(outside / "secret.txt"), "secret");
    EXPECT_EQ(folder_names(outside), (std::vector<std::string>{"abs", "secret.txt"}));
    EXPECT_EQ(folder_names(outside / "abs"), std::vector<std::string>{});
    EXPECT_EQ(read_text(work / "file.txt"), "inside");
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

TEST_F(TextFileCommands, UnknownWorkfolderAndFolders) {
    write_text(work / "file.txt", "x");
    // All three commands refuse an unknown id with the same error.
    EXPECT_EQ(outcome(h.call("file_open", {{"workfolderId", "nope"}, {"path", "file.txt"}, {"force", false}})), "error: Workfolder not found.");
    EXPECT_EQ(outcome(h.call("file_stat", {{"workfolderId", "nope"}, {"path", "file.txt"}})), "error: Workfolder not found.");
    EXPECT_EQ(outcome(h.call("file_save", {{"workfolderId", "nope"}, {"path", "file.txt"}, {"text", "y"}, {"format", format_json("utf8", false, "lf")}})),
              "error: Workfolder not found.");
    // A folder in the Workfolder gets its own error from open, while special files are answered as
    // binary.
    EXPECT_EQ(outcome(open("sub")), "error: This is a folder.");
    EXPECT_EQ(outcome(open("missing.txt")), "error: Not found: missing.txt");
    EXPECT_EQ(read_text(work / "file.txt"), "x");
}

// The one failure a save can meet after its temporary file is written: the rename. A folder
// where the file is expected makes it fail whoever runs the test.
TEST_F(TextFileCommands, FailedRenameLeavesNoTraceAndTheTargetWhole) {
    fs::create_directories(work / "taken");
    write_text(work / "taken" / "inner.txt", "kept");
    const auto before = folder_names(work);
    // A stat of the folder gives a stamp object, so the save gets past the stamp check and reaches
    // the rename.
    auto answer = save("taken", "text", format_json("utf8", false, "lf"), stamp_of("taken"));
    // The error text is the operating system's message for renaming a file onto a folder.
    EXPECT_EQ(outcome(answer), "error: Is a directory (os error 21)");
    // The listing matches the one taken before the save, so the temporary file was removed after
    // the failed rename.
    EXPECT_EQ(folder_names(work), before);
    EXPECT_EQ(read_text(work / "taken" / "inner.txt"), "kept");
}

TEST_F(TextFileCommands, LongestNameCanBeSaved) {
    const json utf8 = format_json("utf8", false, "lf");
    std::string wide = "x";
    for (int i = 0; i < 127; ++i) wide += "\xC3\xA9";
    // Both names are 255 bytes, one in ASCII and one mostly of two-byte characters, so their
    // temporary names have to be shortened as TextFileTemporaryName checks.
    for (const std::string& name : {std::string(251, 'n') + ".txt", wide}) {
        ASSERT_EQ(name.size(), 255u);
        auto created = save(name, "first\n", utf8, nullptr);
        ASSERT_TRUE(created && (*created)["kind"] == "saved") << outcome(created);
        auto replaced = save(name, "second\n", utf8, json::parse((*created)["stamp"].dump()));
        ASSERT_TRUE(replaced && (*replaced)["kind"] == "saved") << outcome(replaced);
        EXPECT_EQ(read_text(work / name), "second\n");
    }
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

TEST_F(TextFileCommands, SaveKeepsTheMode) {
    struct Case {
        unsigned mode;
        unsigned kept;
    };
    // Setuid and setgid are not carried to a file the saver owns.
    const Case cases[] = {{0640, 0640}, {0666, 0666}, {0755, 0755}, {04755, 0755}, {02775, 0775}};
    for (const auto& c : cases) {
        write_text(work / "mode.txt", "a");
        // The cast passes the raw octal mode, so the setuid and setgid bits are set as well.
        fs::permissions(work / "mode.txt", static_cast<fs::perms>(c.mode));
        auto saved = save("mode.txt", "b", format_json("utf8", false, "lf"), stamp_of("mode.txt"));
        ASSERT_TRUE(saved && (*saved)["kind"] == "saved") << std::oct << c.mode << ": " << outcome(saved);
        EXPECT_EQ(mode_of(work / "mode.txt"), c.kept) << std::oct << c.mode;
        EXPECT_EQ(read_text(work / "mode.txt"), "b");
    }
}

// An access control list as the kernel stores it: version 2, then (tag, permissions, id) entries
// in tag order: the owner rw, user 4242 r, the group r, the mask r, others r.
std::string acl_with_user_4242() {
    std::string acl;
    // Appends value in little-endian order, using the given number of bytes.
    const auto add = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // Four bytes of version and five 8-byte entries make 44 bytes in all, which fits the 256-byte
    // buffer of attribute.
    add(2, 4);
    for (auto [tag, permissions, id] : {std::tuple{0x01u, 6u, 0xFFFFFFFFu}, {0x02u, 4u, 4242u}, {0x04u, 4u, 0xFFFFFFFFu}, {0x10u, 4u, 0xFFFFFFFFu},
                                        {0x20u, 4u, 0xFFFFFFFFu}}) {
        add(tag, 2);
        add(permissions, 2);
        add(id, 4);
    }
    return acl;
}

// Reads an extended attribute into a 256-byte buffer; a missing attribute, any other failure, or a
// value longer than the buffer gives an empty string.
std::string attribute(const fs::path& file, const char* name) {
    char value[256];
    const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

// What a file carries besides its content and mode stays with it after a save: its group, its
// extended attributes (an access control list among them), and its other names.
TEST_F(TextFileCommands, SaveKeepsGroupAttributesAndOtherNames) {
    write_text(work / "kept.txt", "a");
    const auto kept = work / "kept.txt";
    const std::string acl = acl_with_user_4242();
    // Setting both attributes shows whether the file system supports them; without support the
    // test is skipped, not failed.
    if (::setxattr(kept.c_str(), "user.quorvane", "kept", 4, 0) != 0 ||
        ::setxattr(kept.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "no extended attributes on this file system: " << std::strerror(errno);
    }
    // Only root gives a file a group it is not in.
    const bool root = ::geteuid() == 0;
    // The group change and its later check run only as root; for other users the group is not
    // checked.
    if (root) {
        ASSERT_EQ(::chown(kept.c_str(), static_cast<uid_t>(-1), 4242), 0);
    }
    auto saved = save("kept.txt", "b", format_json("utf8", false, "lf"), stamp_of("kept.txt"));
    ASSERT_TRUE(saved && (*saved)["kind"] == "saved") << outcome(saved);
    EXPECT_EQ(read_text(kept), "b");
    EXPECT_EQ(attribute(kept, "user.quorvane"), "kept");
    // The access list must come back byte for byte on the saved file.
    EXPECT_EQ(attribute(kept, "system.posix_acl_access"), acl);
    struct stat info{};
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    if (root) {
        EXPECT_EQ(info.st_gid, 4242u);
    }

    // Second name for the same file: a save that put a new file under linked.txt would leave
    // other-name.txt with the old content.
    write_text(work / "linked.txt", "a");
    fs::create_hard_link(work / "linked.txt", work / "other-name.txt");
    saved = save("linked.txt", "b", format_json("utf8", false, "lf"), stamp_of("linked.txt"));
    ASSERT_TRUE(saved && (*saved)["kind"] == "saved") << outcome(saved);
    EXPECT_EQ(read_text(work / "other-name.txt"), "b") << "the other name was cut off";
    // equivalent confirms that both names still refer to one file after the save.
    EXPECT_TRUE(fs::equivalent(work / "linked.txt", work / "other-name.txt"));
    for (const auto& name : folder_names(work)) EXPECT_EQ(name.find(".quorvane-"), std::string::npos) << name << " was left";
}

// A file of another owner that the user may write: a replacement would be the user's own, so
// the save writes the file in place and the owner stays.
TEST(TextFileSave, AFileOfAnotherOwnerIsWrittenInPlace) {
    // Only root can create a file owned by someone other than the user who later saves it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
    testing::TempFolder temp;
    ::chmod(temp.path().c_str(), 0755);
    const auto work = temp / "work";
    fs::create_directories(work);
    write_text(work / "theirs.txt", "old");
    ASSERT_EQ(::chmod((work / "theirs.txt").c_str(), 0666), 0);
    ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);  // the folder the unprivileged user writes in
    fs::create_directories(temp / "unused");
    const TextFormat format{Encoding::utf8, false, Eol::lf};
    SavesInPlace in_place;
    // The lambda runs without root, and its return value names the failing step: 2 when there is
    // no stamp, 3 when the save does not report saved.
    int code = testing::run_unprivileged(temp / "unused", [&] {
        auto stamp = file_stamp(work / "theirs.txt");
        if (!stamp) return 2;
        auto saved = save_text_file(work.string(), "theirs.txt", "new", format, *stamp, in_place);
        if (!saved || saved->kind != SaveKind::saved) return 3;
        return 0;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(read_text(work / "theirs.txt"), "new");
    struct stat info{};
    ASSERT_EQ(::stat((work / "theirs.txt").c_str(), &info), 0);
    // The file still belongs to root, so the save rewrote it in place rather than putting a file
    // of the child's user in its place.
    EXPECT_EQ(info.st_uid, 0u);
    // Only theirs.txt remains, so no temporary file was left.
    EXPECT_EQ(folder_names(work), std::vector<std::string>{"theirs.txt"});
}

TEST(TextFileSave, ReadOnlyFileIsRefusedThoughItsFolderIsWritable) {
    testing::TempFolder temp;
    ::chmod(temp.path().c_str(), 0755);
    const auto work = temp / "work";
    fs::create_directories(work);
    write_text(work / "ro.txt", "old");
    ::chmod((work / "ro.txt").c_str(), 0444);
    const TextFormat format{Encoding::utf8, false, Eol::lf};
    SavesInPlace in_place;
    // In the child, ro.txt has mode 0444. The save must fail with the operating system's
    // permission error rather than replace the file through its folder; codes 2 to 6 name the
    // check that failed.
    int code = testing::run_unprivileged(temp.path(), [&] {
        auto stamp = file_stamp(work / "ro.txt");
        if (!stamp) return 2;
        auto saved = save_text_file(work.string(), "ro.txt", "new", format, *stamp, in_place);
        // saved must hold an error, and its message must be the system text for EACCES.
        if (saved || saved.error().message != "Permission denied (os error 13)") return 3;
        if (read_text(work / "ro.txt") != "old") return 4;
        if (folder_names(work) != std::vector<std::string>{"ro.txt"}) return 5;
        // A file it may write, in the same folder, saves.
        write_text(work / "rw.txt", "old");
        auto rw_stamp = file_stamp(work / "rw.txt");
        // The same save succeeds for a writable file in the same folder.
        auto rw_saved = save_text_file(work.string(), "rw.txt", "new", format, *rw_stamp, in_place);
        if (!rw_saved || read_text(work / "rw.txt") != "new") return 6;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(TextFileCommands, UnreadableArguments) {
    write_text(work / "a.txt", "x");
    struct Case {
        json args;
        std::string answer;
    };
    const json utf8 = format_json("utf8", false, "lf");
    const std::string stamp_reason = "error: Argument \"expected\" of command file_save could not be read: ";
    const std::string format_reason = "error: Argument \"format\" of command file_save could not be read: ";
    // Starts from a valid set of file_save arguments and replaces one key, so each case has
    // exactly one bad argument.
    auto with = [&](const char* key, json value) {
        json args = {{"workfolderId", workfolder_id}, {"path", "new.txt"}, {"text", "t"}, {"format", utf8}, {"expected", nullptr}};
        args[key] = std::move(value);
        return args;
    };
    // Each error names the argument and the problem found in it. Because expected is null and
    // new.txt is absent, only the last case, whose format has an unknown key and its keys out of
    // order, creates new.txt.
    const Case cases[] = {
        {with("expected", {{"mtime", "1"}}), stamp_reason + "the key \"size\" is missing."},
        {with("expected", {{"mtime", 1}, {"size", 2}}), stamp_reason + "\"mtime\": found integer 1, expected a string."},
        {with("expected", {{"mtime", "1"}, {"size", -2}}), stamp_reason + "\"size\": found integer -2, expected an unsigned integer."},
        {with("expected", {{"mtime", "1"}, {"size", 2.0}}), stamp_reason + "\"size\": found floating-point number 2, expected an unsigned integer."},
        {with("expected", json::array({"1"})), stamp_reason + "found a list, expected a stamp object, a list [mtime, size] or null."},
        {with("expected", json::array({1, 2})), stamp_reason + "the first item: found integer 1, expected a string."},
        {with("expected", "1"), stamp_reason + "found a string, expected a stamp object, a list [mtime, size] or null."},
        {with("format", {{"encoding", "utf32"}, {"bom", false}, {"eol", "lf"}}),
         format_reason + "\"encoding\": \"utf32\" is not utf8, utf16le, utf16be or windows1252."},
        {with("format", {{"encoding", "utf8"}, {"bom", 0}, {"eol", "lf"}}), format_reason + "\"bom\": found integer 0, expected a boolean."},
        {with("format", {{"encoding", "utf8"}, {"bom", false}}), format_reason + "the key \"eol\" is missing."},
        {with("format", {{"encoding", "utf8"}, {"bom", false}, {"eol", "cr"}}), format_reason + "\"eol\": \"cr\" is not crlf or lf."},
        {with("format", nullptr), format_reason + "found null, expected an object with \"encoding\", \"bom\" and \"eol\"."},
        {with("text", 5), "error: Argument \"text\" of command file_save could not be read: found integer 5, expected a string."},
        // Other keys are ignored, and the keys may come in any order.
        {with("format", {{"eol", "crlf"}, {"extra", 1}, {"bom", true}, {"encoding", "utf16be"}}), ""},
    };
    for (const auto& c : cases) {
        auto answer = h.call("file_save", c.args);
        if (c.answer.empty()) {
            EXPECT_TRUE(answer && (*answer)["kind"] == "saved") << c.args.dump() << ": " << outcome(answer);
        } else {
            EXPECT_EQ(outcome(answer), c.answer) << c.args.dump();
        }
    }
    // That save wrote utf16be with a BOM: FE FF, then t as the two bytes 00 74. The crlf setting
    // leaves no trace because the text has no line break.
    EXPECT_EQ(read_text(work / "new.txt"), "\xFE\xFF\0t"s);
    // file_open has no default for force; leaving it out is an argument error.
    EXPECT_EQ(outcome(h.call("file_open", {{"workfolderId", workfolder_id}, {"path", "a.txt"}})),
              "error: Argument \"force\" of command file_open could not be read: the key is missing.");
    // An expected stamp with extra keys in another order compares by mtime and size alone.
    json current = stamp_of("a.txt");
    // The extra note key is ignored and mtime and size match, so the save goes through.
    auto saved = save("a.txt", "y", utf8, {{"size", current["size"]}, {"note", "x"}, {"mtime", current["mtime"]}});
    EXPECT_TRUE(saved && (*saved)["kind"] == "saved") << outcome(saved);
}

}  // namespace
}  // namespace quorvane
