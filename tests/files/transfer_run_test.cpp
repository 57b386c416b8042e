/*
 * Tests the transfer run in three ways. First, table-driven cases go through fs_transfer_run and
 * check both the reply and the whole tree afterwards. Second, TransferJobTest calls
 * prepare_transfer and run_transfer directly, with a ScriptedSink and a SteppingClock, so a test
 * can cancel, delete or create files at a chosen progress report and can check how reports are
 * spaced and counted. Third, TransferAcrossFileSystems runs inside a child's mount namespace, on a
 * tmpfs or a bind mount, and returns its failures as text for report. After every run through the
 * command, the transfers map must be empty again.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "files/files_state.hpp"
#include "files/transfer_plan.hpp"
#include "files/transfer_run.hpp"
#include "platform/file_copy.hpp"
#include "platform/uuid.hpp"
#include "support/mount_namespace.hpp"

#include "transfer_fixture.hpp"

namespace quorvane {
namespace {

using namespace transfer_tests;
using testing::BindMount;
using testing::Checks;
using testing::in_mount_namespace;
using testing::mount_tmpfs;
using testing::report;

// ---------------------------------------------------------------------------------------------
// The run, through the command

struct Expected {
    // Names of sources that were not transferred, in the order given.
    std::vector<std::string> skipped;
    std::vector<std::string> errors;  // "{base}" stands for the folder that holds the Workfolders
    // Names as they end up at the target, which may differ from the source name, for example
    // "notes - Copy.txt".
    std::vector<std::string> created;
    bool canceled = false;
};

// One run through the command: the tree to build, the call to make, and either the expected reply
// or the refusal message, plus the tree expected afterwards in either case.
struct RunCase {
    const char* label;
    const char* kind;
    // Tree lines in the fixture's notation, built before the run.
    std::vector<std::string> before;
    std::vector<std::string> sources;
    std::string target;
    // One answer per source, matched by position. none is an empty list.
    json resolutions;
    Expected reply;
    std::vector<std::string> after;  // the whole tree afterwards, "outside" included
    std::string error;                // the reply's message when the whole run is refused
};

// Lets gtest print a failing parameter by its label instead of as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.label; }

// Every INSTANTIATE_TEST_SUITE_P below feeds RunCase values into this one test.
class TransferRuns : public TransferTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(TransferRuns, LeavesTheExpectedTree) {
    const auto& c = GetParam();
    build(base(), c.before);
    auto reply = run(c.kind, c.sources, c.target, c.resolutions);
    // Even a refused run goes on to the tree check below, which proves that the refusal changed
    // nothing.
    if (!c.error.empty()) {
        EXPECT_EQ(error_of(reply), c.error);
    } else {
        ASSERT_TRUE(reply) << error_of(reply);
        std::vector<std::string> errors;
        // Error texts hold the absolute temp path, so "{base}" is filled in before comparing.
        for (const auto& error : c.reply.errors) errors.push_back(expand(error, base()));
        // The whole reply is compared with its keys in the order skipped, errors, canceled,
        // created.
        EXPECT_EQ(*reply, (ordered_json{{"skipped", c.reply.skipped}, {"errors", errors}, {"canceled", c.reply.canceled}, {"created", c.reply.created}}));
    }
    auto expected = c.after;
    // Example: the case the_workfolder_itself expects only "one/f=1", so "two/" and "outside/" are
    // added because those folders are still empty.
    for (auto folder : {"one/", "two/", "outside/"}) {
        // The three folders are there from the start; they show only while empty.
        if (std::ranges::none_of(expected, [&](const std::string& e) { return e.starts_with(folder); })) expected.push_back(folder);
    }
    EXPECT_EQ(snapshot(base()), sorted(expected));
    // Each run removes its cancel flag when it ends, whether it succeeded, failed or was refused.
    h.state().files->transfers.with([](const auto& transfers) { EXPECT_TRUE(transfers.empty()) << "the job's cancel flag outlived it"; });
}

// Builds the test name from the label. Every character that is not a letter or digit becomes '_',
// because gtest allows only such names.
std::string run_case_name(const ::testing::TestParamInfo<RunCase>& info) {
    std::string name;
    for (char c : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// A copy beside its source gets " - Copy" before the last extension, then " - Copy (n)" from 2 up,
// past any taken name, links included. In third_copy, "Copy" and "Copy (2)" are taken, so it gets
// "(3)", and the "replace" answer does not overwrite anything. ".env" has no extension split, so
// it becomes ".env - Copy", and a dotted folder name is not split either.
INSTANTIATE_TEST_SUITE_P(CopyNames, TransferRuns, ::testing::Values(
    RunCase{"file_beside_itself", "copy", {"one/notes.txt=n"}, {"one/notes.txt"}, "one/", none,
            {.created = {"notes - Copy.txt"}}, {"one/notes.txt=n", "one/notes - Copy.txt=n"}},
    RunCase{"third_copy", "copy", {"one/notes.txt=n", "one/notes - Copy.txt=1", "one/notes - Copy (2).txt=2"}, {"one/notes.txt"}, "one/",
            json{"replace"}, {.created = {"notes - Copy (3).txt"}},
            {"one/notes.txt=n", "one/notes - Copy.txt=1", "one/notes - Copy (2).txt=2", "one/notes - Copy (3).txt=n"}},
    RunCase{"folder_beside_itself", "copy", {"one/src/a.txt=a", "one/src - Copy/"}, {"one/src"}, "one/", none,
            {.created = {"src - Copy (2)"}}, {"one/src/a.txt=a", "one/src - Copy/", "one/src - Copy (2)/a.txt=a"}},
    RunCase{"leading_dot", "copy", {"one/.env=e"}, {"one/.env"}, "one/", none, {.created = {".env - Copy"}}, {"one/.env=e", "one/.env - Copy=e"}},
    RunCase{"last_dot_only", "copy", {"one/a.tar.gz=z"}, {"one/a.tar.gz"}, "one/", none, {.created = {"a.tar - Copy.gz"}},
            {"one/a.tar.gz=z", "one/a.tar - Copy.gz=z"}},
    RunCase{"the_workfolder_itself_by_its_folder_name", "copy", {"one/f=1"}, {"one/"}, "two/", none, {.created = {"one"}}, {"one/f=1", "two/one/f=1"}},
    RunCase{"folder_with_a_dot", "copy", {"one/v1.2/"}, {"one/v1.2"}, "one/", none, {.created = {"v1.2 - Copy"}}, {"one/v1.2/", "one/v1.2 - Copy/"}},
    RunCase{"a_link_taking_the_copy_name", "copy", {"one/n.txt=n", "one/n - Copy.txt->../outside/x"}, {"one/n.txt"}, "one/", none,
            {.created = {"n - Copy (2).txt"}}, {"one/n.txt=n", "one/n - Copy.txt->../outside/x", "one/n - Copy (2).txt=n"}}),
    run_case_name);

// Answers are matched to sources by position. When there are fewer answers than sources, a source
// with no answer is skipped, as b is. Extra answers are ignored. keepBoth adds " (n)" after the
// stem. A replace between a folder and a folder merges them, but a replace between a file and a
// folder is refused. So is a replace of the folder that holds the source.
INSTANTIATE_TEST_SUITE_P(Resolutions, TransferRuns, ::testing::Values(
    RunCase{"no_conflict", "copy", {"one/r.pdf=new"}, {"one/r.pdf"}, "two/", none, {.created = {"r.pdf"}}, {"one/r.pdf=new", "two/r.pdf=new"}},
    RunCase{"replace_file", "copy", {"one/r.pdf=new", "two/r.pdf=old"}, {"one/r.pdf"}, "two/", json{"replace"}, {.created = {"r.pdf"}},
            {"one/r.pdf=new", "two/r.pdf=new"}},
    RunCase{"skip", "copy", {"one/r.pdf=new", "two/r.pdf=old"}, {"one/r.pdf"}, "two/", json{"skip"}, {.skipped = {"r.pdf"}},
            {"one/r.pdf=new", "two/r.pdf=old"}},
    RunCase{"null", "move", {"one/r.pdf=new", "two/r.pdf=old"}, {"one/r.pdf"}, "two/", json{nullptr}, {.skipped = {"r.pdf"}},
            {"one/r.pdf=new", "two/r.pdf=old"}},
    RunCase{"fewer_answers_than_sources", "copy", {"one/a=1", "one/b=2", "two/a=old", "two/b=old"}, {"one/a", "one/b"}, "two/", json{"replace"},
            {.skipped = {"b"}, .created = {"a"}}, {"one/a=1", "one/b=2", "two/a=1", "two/b=old"}},
    RunCase{"more_answers_than_sources", "copy", {"one/a=1", "two/a=old"}, {"one/a"}, "two/", json{"keepBoth", "replace", nullptr},
            {.created = {"a (2)"}}, {"one/a=1", "two/a=old", "two/a (2)=1"}},
    RunCase{"keep_both", "copy", {"one/report.pdf=new", "two/report.pdf=old"}, {"one/report.pdf"}, "two/", json{"keepBoth"},
            {.created = {"report (2).pdf"}}, {"one/report.pdf=new", "two/report.pdf=old", "two/report (2).pdf=new"}},
    RunCase{"keep_both_past_a_taken_name", "move", {"one/report.pdf=new", "two/report.pdf=old", "two/report (2).pdf=2"}, {"one/report.pdf"}, "two/",
            json{"keepBoth"}, {.created = {"report (3).pdf"}}, {"two/report.pdf=old", "two/report (2).pdf=2", "two/report (3).pdf=new"}},
    RunCase{"replace_folder_merges", "copy", {"one/d/a=new", "one/d/s/b=new", "two/d/a=old", "two/d/keep=k", "two/d/s/c=c"}, {"one/d"}, "two/",
            json{"replace"}, {.created = {"d"}},
            {"one/d/a=new", "one/d/s/b=new", "two/d/a=new", "two/d/keep=k", "two/d/s/b=new", "two/d/s/c=c"}},
    RunCase{"replace_file_with_folder", "copy", {"one/x/f=1", "two/x=file"}, {"one/x"}, "two/", json{"replace"},
            {.errors = {"Can't replace \"x\": one is a folder, the other a file."}}, {"one/x/f=1", "two/x=file"}},
    RunCase{"replace_folder_with_file", "move", {"one/x=file", "two/x/f=1"}, {"one/x"}, "two/", json{"replace"},
            {.errors = {"Can't replace \"x\": one is a folder, the other a file."}}, {"one/x=file", "two/x/f=1"}},
    // A merge into the folder that holds the source would write over the source as it goes.
    RunCase{"replacing_the_folder_that_holds_the_source_by_copy", "copy", {"one/e/e/a=outer", "one/e/e/e/a=inner"}, {"one/e/e"}, "one/",
            json{"replace"}, {.errors = {"Can't replace \"e\": what is being transferred is inside it."}}, {"one/e/e/a=outer", "one/e/e/e/a=inner"}},
    RunCase{"replacing_the_folder_that_holds_the_source_by_move", "move", {"one/e/e/a=outer", "one/e/e/e/a=inner"}, {"one/e/e"}, "one/",
            json{"replace"}, {.errors = {"Can't replace \"e\": what is being transferred is inside it."}}, {"one/e/e/a=outer", "one/e/e/e/a=inner"}}),
    run_case_name);

// A move within a folder does nothing and creates nothing. A move onto a folder merges and then
// removes the source. A link source moves what it leads to and leaves the link itself. A missing
// or unregistered source is only skipped, and a move into itself is refused as a whole.
INSTANTIATE_TEST_SUITE_P(Moves, TransferRuns, ::testing::Values(
    RunCase{"file_and_folder_to_another_workfolder", "move", {"one/a.txt=a", "one/d/s/b=b"}, {"one/a.txt", "one/d"}, "two/", none,
            {.created = {"a.txt", "d"}}, {"two/a.txt=a", "two/d/s/b=b"}},
    RunCase{"into_their_own_folder", "move", {"one/a.txt=a", "one/d/b=b"}, {"one/a.txt", "one/d"}, "one/", none, {}, {"one/a.txt=a", "one/d/b=b"}},
    RunCase{"onto_a_folder_merges_and_removes_the_source", "move", {"one/d/a=new", "one/d/s/b=new", "two/d/a=old", "two/d/keep=k", "two/d/s/c=c"},
            {"one/d"}, "two/", json{"replace"}, {.created = {"d"}}, {"two/d/a=new", "two/d/keep=k", "two/d/s/b=new", "two/d/s/c=c"}},
    RunCase{"a_file_onto_a_folder_inside_a_merge", "move", {"one/d/x=1", "two/d/x/f=2"}, {"one/d"}, "two/", json{"replace"},
            {.errors = {"A folder named {base}/two/d/x already exists."}}, {"one/d/x=1", "two/d/x/f=2"}},
    RunCase{"a_link_source_moves_what_it_leads_to", "move", {"one/d/f=1", "one/l->d"}, {"one/l"}, "two/", none, {.created = {"l"}},
            {"one/l->d", "two/l/f=1"}},
    RunCase{"the_workfolder_itself", "move", {"one/f=1"}, {"one/"}, "two/", none, {.errors = {"The Workfolder itself can't be moved here."}}, {"one/f=1"}},
    RunCase{"a_missing_source_is_skipped", "move", {"one/f=1"}, {"one/gone", "one/f", "nowhere/f"}, "two/", none,
            {.skipped = {"gone", "f"}, .created = {"f"}}, {"two/f=1"}},
    RunCase{"into_itself", "move", {"one/d/s/f=1"}, {"one/d"}, "one/d/s", none, {}, {"one/d/s/f=1"}, into_itself},
    RunCase{"a_copy_into_itself", "copy", {"one/d/s/f=1"}, {"one/d"}, "one/d/s", none, {}, {"one/d/s/f=1"}, into_itself}),
    run_case_name);

// "Replace" onto another hard link of the very same file: the system's rename does nothing and
// answers success, so the source would stay while the result said it was moved. It is left
// unchanged, as a move into its own folder is; inside a merge its folder stays with it.
TEST_F(TransferTest, AMoveOntoAnotherLinkOfTheSameFileLeavesItUnchanged) {
    // two/d/ exists so that the second move merges into it instead of renaming the whole folder.
    build(base(), {"one/h.txt=same", "one/d/h=inner", "one/d/x=x", "two/d/"});
    // Both names now refer to one inode, so each path has a link count of 2.
    fs::create_hard_link(base() / "one" / "h.txt", base() / "two" / "h.txt");
    fs::create_hard_link(base() / "one" / "d" / "h", base() / "two" / "d" / "h");

    // error_of renders a success as "<success: ...>", so one string checks both that the call
    // succeeded and the whole reply.
    auto reply = run("move", {"one/h.txt"}, "two/", json{"replace"});
    EXPECT_EQ(error_of(reply), "<success: {\"skipped\":[],\"errors\":[],\"canceled\":false,\"created\":[]}>");
    // The merge still reports "d" as created, although the hard-linked h inside it stays where it
    // is.
    reply = run("move", {"one/d"}, "two/", json{"replace"});
    EXPECT_EQ(error_of(reply), "<success: {\"skipped\":[],\"errors\":[],\"canceled\":false,\"created\":[\"d\"]}>");

    // Even x stays in one/d, because a folder that keeps one of its entries stays with it.
    EXPECT_EQ(snapshot(base()), sorted({"one/h.txt=same", "one/d/h=inner", "two/h.txt=same", "two/d/h=inner", "two/d/x=x", "outside/"}));
    // Both names must still share one inode: neither name was replaced by a copy.
    EXPECT_EQ(fs::hard_link_count(base() / "one" / "h.txt"), 2u) << "both names are still one file";
    EXPECT_EQ(fs::hard_link_count(base() / "one" / "d" / "h"), 2u);
}

// The receiving side never acts through a link: a link there is an entry to replace, refuse or
// step around, and nothing outside the target Workfolder changes.
INSTANTIATE_TEST_SUITE_P(LinksAtTheDestination, TransferRuns, ::testing::Values(
    RunCase{"replacing_a_link_to_a_folder_with_a_folder", "copy", {"one/d/f=new", "two/d->../outside", "outside/f=out"}, {"one/d"}, "two/",
            json{"replace"}, {.errors = {"Can't replace \"d\": one is a folder, the other a file."}},
            {"one/d/f=new", "two/d->../outside", "outside/f=out"}},
    RunCase{"replacing_a_link_to_a_file", "copy", {"one/s.txt=new", "two/s.txt->../outside/s.txt", "outside/s.txt=out"}, {"one/s.txt"}, "two/",
            json{"replace"}, {.created = {"s.txt"}}, {"one/s.txt=new", "two/s.txt=new", "outside/s.txt=out"}},
    RunCase{"a_dangling_link_is_a_conflict", "copy", {"one/n.txt=new", "two/n.txt->../outside/n.txt"}, {"one/n.txt"}, "two/", none,
            {.skipped = {"n.txt"}}, {"one/n.txt=new", "two/n.txt->../outside/n.txt"}},
    RunCase{"replacing_a_dangling_link", "move", {"one/n.txt=new", "two/n.txt->../outside/n.txt"}, {"one/n.txt"}, "two/", json{"replace"},
            {.created = {"n.txt"}}, {"two/n.txt=new"}},
    RunCase{"keep_both_steps_around_a_dangling_link", "copy", {"one/r.pdf=new", "two/r.pdf=old", "two/r (2).pdf->../outside/r.pdf"}, {"one/r.pdf"},
            "two/", json{"keepBoth"}, {.created = {"r (3).pdf"}},
            {"one/r.pdf=new", "two/r.pdf=old", "two/r (2).pdf->../outside/r.pdf", "two/r (3).pdf=new"}},
    RunCase{"a_merge_meets_a_link_to_a_folder", "copy", {"one/d/s/x=new", "two/d/s->../../outside", "outside/x=out"}, {"one/d"}, "two/",
            json{"replace"}, {.errors = {"{base}/two/d/s: File exists (os error 17)"}},
            {"one/d/s/x=new", "two/d/s->../../outside", "outside/x=out"}},
    RunCase{"a_merge_replaces_a_link_to_a_file", "copy", {"one/d/f=new", "two/d/f->../../outside/f", "outside/f=out"}, {"one/d"}, "two/",
            json{"replace"}, {.created = {"d"}}, {"one/d/f=new", "two/d/f=new", "outside/f=out"}},
    RunCase{"a_moving_merge_meets_a_link_to_a_folder", "move", {"one/d/s/x=new", "two/d/s->../../outside", "outside/x=out"}, {"one/d"}, "two/",
            json{"replace"}, {.errors = {"{base}/one/d/s: Not a directory (os error 20)"}},
            {"one/d/s/x=new", "two/d/s->../../outside", "outside/x=out"}},
    RunCase{"a_moving_merge_replaces_a_link_to_a_file", "move", {"one/d/f=new", "two/d/f->../../outside/f", "outside/f=out"}, {"one/d"}, "two/",
            json{"replace"}, {.created = {"d"}}, {"two/d/f=new", "outside/f=out"}}),
    run_case_name);

// A link inside a copied folder is made again with the path it holds, whatever that leads to: a
// virtual environment's "lib64 -> lib" then leads to the copy's own lib. Nothing is followed on
// either side, and nothing outside the target changes.
INSTANTIATE_TEST_SUITE_P(LinksInTheSource, TransferRuns, ::testing::Values(
    RunCase{"a_virtual_environment", "copy", {"one/venv/lib/site.py=s", "one/venv/lib64->lib", "one/venv/bin/python->/usr/bin/python3"},
            {"one/venv"}, "two/", none, {.created = {"venv"}},
            {"one/venv/lib/site.py=s", "one/venv/lib64->lib", "one/venv/bin/python->/usr/bin/python3", "two/venv/lib/site.py=s", "two/venv/lib64->lib",
             "two/venv/bin/python->/usr/bin/python3"}},
    RunCase{"a_link_to_a_folder_outside", "copy", {"one/d/l->../../outside", "outside/f=out"}, {"one/d"}, "two/", none, {.created = {"d"}},
            {"one/d/l->../../outside", "outside/f=out", "two/d/l->../../outside"}},
    RunCase{"a_link_to_a_file", "copy", {"one/d/l->../../outside/f", "outside/f=out"}, {"one/d"}, "two/", none, {.created = {"d"}},
            {"one/d/l->../../outside/f", "outside/f=out", "two/d/l->../../outside/f"}},
    RunCase{"a_dangling_link", "copy", {"one/d/l->none"}, {"one/d"}, "two/", none, {.created = {"d"}}, {"one/d/l->none", "two/d/l->none"}},
    RunCase{"a_link_to_what_reading_fills", "copy", {"one/d/l->/proc/sys/kernel/ostype"}, {"one/d"}, "two/", none, {.created = {"d"}},
            {"one/d/l->/proc/sys/kernel/ostype", "two/d/l->/proc/sys/kernel/ostype"}},
    RunCase{"beside_itself", "copy", {"one/d/x=1", "one/d/l->x"}, {"one/d"}, "one/", none, {.created = {"d - Copy"}},
            {"one/d/x=1", "one/d/l->x", "one/d - Copy/x=1", "one/d - Copy/l->x"}},
    RunCase{"a_merge_replaces_a_file_with_a_link", "copy", {"one/d/l->x", "one/d/x=new", "two/d/l=old", "two/d/x=old"}, {"one/d"}, "two/",
            json{"replace"}, {.created = {"d"}}, {"one/d/l->x", "one/d/x=new", "two/d/l->x", "two/d/x=new"}},
    RunCase{"a_merge_replaces_a_link_with_a_link", "copy", {"one/d/l->x", "two/d/l->../../outside", "outside/f=out"}, {"one/d"}, "two/",
            json{"replace"}, {.created = {"d"}}, {"one/d/l->x", "two/d/l->x", "outside/f=out"}},
    RunCase{"a_merge_never_puts_a_link_in_place_of_a_folder", "copy", {"one/d/l->x", "two/d/l/keep=k"}, {"one/d"}, "two/", json{"replace"},
            {.errors = {"{base}/one/d/l: Is a directory (os error 21)"}}, {"one/d/l->x", "two/d/l/keep=k"}}),
    run_case_name);

// Opening a FIFO for reading would block until a writer comes. The run must fail on it at once
// instead.
TEST_F(TransferTest, AFolderWithAPipeFailsAtThePipeWithoutWaitingOnIt) {
    build(base(), {"one/d/"});
    // 0600 lets the test's own user open the pipe, so any wait could come only from the copy
    // itself.
    ASSERT_EQ(::mkfifo((base() / "one" / "d" / "pipe").c_str(), 0600), 0);
    auto reply = run("copy", {"one/d"}, "two/");
    ASSERT_TRUE(reply) << error_of(reply);
    // The error names the pipe in the source. os error 95 is EOPNOTSUPP.
    EXPECT_EQ((*reply)["errors"], ordered_json::array({expand("{base}/one/d/pipe: Operation not supported (os error 95)", base())}));
    // The folder made for d holds nothing, not even a partial pipe.
    EXPECT_EQ(testing::folder_names(base() / "two" / "d"), std::vector<std::string>{});
}

// The kernel's copy sees such a file as empty; only reading it gives its content.
TEST(FileCopy, AFileThatReadingFillsIsCopiedWhole) {
    testing::TempFolder temp;
    auto folder = open_folder(temp.path());
    ASSERT_TRUE(folder) << folder.error().message;
    // Existing::refuse means an existing file at the target name is not overwritten, and the
    // folder is fresh here.
    auto copied = copy_file_to("/proc/sys/kernel/ostype", folder->get(), "ostype", Existing::refuse, {});
    ASSERT_TRUE(copied) << copied.error().message;
    // The copy has to read the file's content: a length taken from stat would copy nothing.
    EXPECT_EQ(read_text(temp.path() / "ostype"), "Linux\n");
}

TEST_F(TransferTest, KeepsPermissionsAndTimesOfCopies) {
    // Times before 1970 and with nanoseconds show that they are kept, not rounded or reset.
    const std::vector<std::pair<mode_t, timespec>> cases = {
        {0600, {1'000'000'000, 123'456'789}}, {0640, {86'400, 0}}, {0755, {1'700'000'000, 999'999'999}}, {0444, {-86'400, 5}}, {0400, {42, 42}},
    };
    // This vector is never used below.
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto file = base() / "one" / "d" / fmt::format("f{}", i);
        write_text(file, fmt::format("content {}", i));
        // utimensat takes access time first and modification time second. The access time is set
        // one second later so that the two can be told apart.
        const timespec times[2] = {{cases[i].second.tv_sec + 1, 0}, cases[i].second};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        // chmod comes after the write and utimensat, so a read-only mode such as 0444 can't block
        // setting up the source.
        ASSERT_EQ(::chmod(file.c_str(), cases[i].first), 0);
    }
    auto reply = run("copy", {"one/d"}, "two/");
    ASSERT_TRUE(reply) << error_of(reply);
    EXPECT_EQ((*reply)["errors"], ordered_json::array());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(fmt::format("mode {:o}", cases[i].first));
        struct stat copy{};
        ASSERT_EQ(::stat((base() / "two" / "d" / fmt::format("f{}", i)).c_str(), &copy), 0);
        // 07777 keeps the permission bits and the setuid, setgid and sticky bits, so any extra bit
        // would show.
        EXPECT_EQ(copy.st_mode & 07777, cases[i].first);
        EXPECT_EQ(copy.st_mtim.tv_sec, cases[i].second.tv_sec);
        EXPECT_EQ(copy.st_mtim.tv_nsec, cases[i].second.tv_nsec);
        // The access time is checked only to the second.
        EXPECT_EQ(copy.st_atim.tv_sec, cases[i].second.tv_sec + 1);
    }
    // f3 is the file with mode 0444, and its content still arrives whole.
    EXPECT_EQ(read_text(base() / "two" / "d" / "f3"), "content 3");
}

// A copy of a 04755 file must end up as 0755: the setuid bit is dropped and the other bits stay.
TEST_F(TransferTest, NeverLendsACopyTheSetUserIdBit) {
    write_text(base() / "one" / "tool", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((base() / "one" / "tool").c_str(), 04755), 0);
    ASSERT_TRUE(run("copy", {"one/tool"}, "two/"));
    struct stat copy{};
    ASSERT_EQ(::stat((base() / "two" / "tool").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0755u);
}

// ---------------------------------------------------------------------------------------------
// The run with a job of the test's own: its clock decides which reports become events, and its
// event sink acts at exact points of the work.

class ScriptedSink final : public EventSink {
public:
    // Every payload emitted, in order.
    std::vector<ordered_json> events;
    // The clock's value at each emit. It is filled only when clock is set.
    std::vector<std::chrono::steady_clock::time_point> times;
    // Runs inside emit, so a test can act at an exact point of the transfer.
    std::function<void(const ordered_json&)> on_event;
    std::function<std::chrono::steady_clock::time_point()> clock;
    // When set, every emit fails with this message, and nothing is recorded.
    std::optional<std::string> refuse;

    Result<> emit(std::string_view name, ordered_json payload) override {
        // A refusal returns before the name check and before recording, so a refused event leaves
        // no trace in events.
        if (refuse) return fail(*refuse);
        // Every event the job sends must carry this name.
        EXPECT_EQ(name, "fs://progress");
        events.push_back(payload);
        if (clock) times.push_back(clock());
        if (on_event) on_event(payload);
        return {};
    }
};

// A clock that moves on by a fixed step each time it is read.
struct SteppingClock {
    // The pointer is shared, so the closure from ticking and current() see the same time point,
    // even after the struct is copied.
    std::shared_ptr<std::chrono::steady_clock::time_point> now = std::make_shared<std::chrono::steady_clock::time_point>();
    // How far each read of the ticking clock moves the time on.
    std::chrono::milliseconds step;

    TransferJob::Clock ticking() const {
        // Each call adds step and then returns the new value. With a step of 30 ms, the first read
        // gives 30 ms after the epoch and the second 60 ms.
        return [now = now, step = step] { return *now += step; };
    }
    // Reads the time without moving it.
    std::chrono::steady_clock::time_point current() const { return *now; }
};

// Runs a transfer without the command, so the test owns the cancel flag, the sink and the clock.
class TransferJobTest : public TransferTest {
protected:
    // resolutions defaults to no answers, so every conflict is skipped. The step defaults to the
    // progress interval, so every read of the clock passes the interval.
    Result<TransferResult> run_job(TransferKind kind, const std::vector<std::string>& sources, const std::string& target,
                                   std::chrono::milliseconds step = transfer_progress_interval,
                                   const std::vector<std::optional<Resolution>>& resolutions = {}) {
        std::vector<ItemRef> refs;
        for (const auto& source : sources) refs.push_back(item(source));
        // prepare_transfer checks the target and sources, and a refusal is handed back as the
        // result.
        auto prepared = prepare_transfer(h.state(), refs, item(target));
        if (!prepared) return fail(prepared.error());
        // The step must be set before ticking() is called, because the closure keeps its own copy
        // of step.
        clock.step = step;
        // The sink records times with current(), so recording does not move the clock the job
        // reads.
        sink->clock = [this] { return clock.current(); };
        // The job gets its id, the test's cancel flag, the sink, and the ticking clock.
        TransferJob job("job-7", cancel, sink, clock.ticking());
        return run_transfer(job, *prepared, kind, resolutions);
    }

    // Shared with the job. A test sets it from on_event to cancel the run.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ScriptedSink> sink = std::make_shared<ScriptedSink>();
    SteppingClock clock;
};

// The large file takes three chunks, so a cancel after its first chunk falls in the middle of the
// file.
TEST_F(TransferJobTest, CancelStopsInTheMiddleOfAFileAndLeavesNoPartOfIt) {
    const std::string large(3 * copy_chunk_bytes, 'x');
    build(base(), {"one/small.txt=12345", "one/later.txt=later"});
    write_text(base() / "one" / "large.bin", large);
    // After the first piece of the large file.
    sink->on_event = [&](const ordered_json& event) {
        // files == 1 means small.txt (5 bytes) is done, and more than 5 bytes means the large file
        // has begun.
        if (event["files"] == 1 && event["bytes"].get<std::uint64_t>() > 5) cancel->store(true);
    };
    auto result = run_job(TransferKind::copy, {"one/small.txt", "one/large.bin", "one/later.txt"}, "two/");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->canceled);
    EXPECT_EQ(result->created, std::vector<std::string>{"small.txt"});
    EXPECT_EQ(result->errors, std::vector<std::string>{}) << "the cancel itself is no error";
    EXPECT_EQ(result->skipped, std::vector<std::string>{});
    // The last report must stay below small.txt plus the whole large file.
    EXPECT_LT(sink->events.back()["bytes"].get<std::uint64_t>(), large.size() + 5) << "the copy went on after the cancel";
    // No partial large.bin may be left at the target, and later.txt is never started.
    EXPECT_EQ(testing::folder_names(base() / "two"), std::vector<std::string>{"small.txt"}) << "a stopped copy leaves nothing behind";
}

// A cancel that stops inside a folder names that folder as partly transferred, and the next
// source, e, is never started.
TEST_F(TransferJobTest, CancelNamesASourceItLeftHalfDone) {
    build(base(), {"one/d/a=1", "one/d/b=2", "one/d/c=3", "one/e=4"});
    sink->on_event = [&](const ordered_json& event) {
        // The cancel comes at the first file reported inside d.
        if (event["files"] == 1) cancel->store(true);
    };
    for (auto kind : {TransferKind::copy, TransferKind::move}) {
        const bool copy = kind == TransferKind::copy;
        SCOPED_TRACE(copy ? "copy" : "move");
        // The flag is cleared between rounds, because the copy round leaves it set.
        cancel->store(false);
        // An existing two/d, together with "replace", makes the move merge entry by entry.
        if (!copy) build(base(), {"two/d/"});
        // A move renames the entries of a merge one by one; the folder alone would go in one step.
        auto result = run_job(kind, {"one/d", "one/e"}, "two/", transfer_progress_interval, {Resolution::replace, Resolution::replace});
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_TRUE(result->canceled);
        EXPECT_EQ(result->created, std::vector<std::string>{});
        // The cancel itself is no error. Only the half-done source is named, and created stays
        // empty because d was not finished.
        EXPECT_EQ(result->errors, std::vector<std::string>{fmt::format("\"d\" was only partly {} when the transfer was canceled.", copy ? "copied" : "moved")});
        EXPECT_FALSE(fs::exists(base() / "two" / "e")) << "a source after the cancel was transferred";
        // The move round runs last. After it, the sources are partly gone, so no third round could
        // follow.
        if (!copy) break;
        // Removes the partial copy, so that the move round builds its own empty two/d.
        fs::remove_all(base() / "two" / "d");
    }
}

// A source removed after planning fails alone, and the sources before and after it still go.
TEST_F(TransferJobTest, ASourceThatVanishesMidwayFailsAlone) {
    build(base(), {"one/a=1", "one/b=2", "one/c=3"});
    sink->on_event = [&](const ordered_json& event) {
        // The removal comes at the first report, after a and before b is started.
        if (event["files"] == 1) fs::remove(base() / "one" / "b");
    };
    auto result = run_job(TransferKind::copy, {"one/a", "one/b", "one/c"}, "two/");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->created, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(result->errors, std::vector<std::string>{expand("{base}/one/b: No such file or directory (os error 2)", base())});
    EXPECT_FALSE(result->canceled);
}

TEST_F(TransferJobTest, ProgressEventsAreSpacedAndCountUp) {
    std::vector<std::string> tree;
    // Sizes go from 1 to 20 bytes, so 20 files and 210 bytes in all.
    for (int i = 0; i < 20; ++i) tree.push_back(fmt::format("one/d/f{:02}={}", i, std::string(static_cast<std::size_t>(i + 1), 'x')));
    build(base(), tree);
    // Each read of the clock moves it on by 30 ms: some reports fall inside the interval, some
    // outside it.
    auto result = run_job(TransferKind::copy, {"one/d"}, "two/", std::chrono::milliseconds(30));
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_GE(sink->events.size(), 2u);
    // The first tick gives 30 ms after the epoch, and that is taken as the time the job began.
    auto previous_time = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(30);  // when the job began
    std::uint64_t previous_files = 0;
    std::uint64_t previous_bytes = 0;
    for (std::size_t i = 0; i < sink->events.size(); ++i) {
        const auto& event = sink->events[i];
        // The first 17 characters of the dump show that jobId is the first key and holds "job-7".
        EXPECT_EQ(event.dump().substr(0, 17), R"({"jobId":"job-7",)");
        // Each event comes at least the interval after the one before it, and the first one at
        // least the interval after the start.
        EXPECT_GE(sink->times[i] - previous_time, transfer_progress_interval) << "event " << i;
        EXPECT_GE(event["files"].get<std::uint64_t>(), previous_files);
        EXPECT_GE(event["bytes"].get<std::uint64_t>(), previous_bytes);
        previous_time = sink->times[i];
        previous_files = event["files"].get<std::uint64_t>();
        previous_bytes = event["bytes"].get<std::uint64_t>();
    }
    // The counts stay within the tree's totals of 20 files and 210 bytes.
    EXPECT_LE(previous_files, 20u);
    EXPECT_LE(previous_bytes, 210u);
}

// The progress ends where the plan's totals said it would: a link counts with its own size, as
// the plan counted it, and a file that failed counts for nothing.
TEST_F(TransferJobTest, ProgressEndsAtThePlansTotals) {
    // The link leads to a 1000-byte file outside, but the plan counts it with its own size, not
    // 1000.
    build(base(), {"one/d/a=12345", "outside/big=" + std::string(1000, 'b'), "one/d/link->../../outside/big", "one/e/", "one/ok=1"});
    // The pipe in e fails the copy, and it adds nothing to the counts.
    ASSERT_EQ(::mkfifo((base() / "one" / "e" / "pipe").c_str(), 0600), 0);
    // Every report becomes an event.
    auto result = run_job(TransferKind::copy, {"one/d", "one/e", "one/ok"}, "two/", transfer_progress_interval);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_FALSE(sink->events.empty());
    auto prepared = prepare_transfer(h.state(), {item("one/d")}, item("two/"));
    ASSERT_TRUE(prepared);
    // Counts one/d the way the plan does, so the expected value follows the plan and no byte count
    // is hard-coded.
    const auto planned = count_tree(*prepared->items[0].path);
    const auto& last = sink->events.back();
    // Worked example: one/d's planned bytes, plus nothing for e, plus 1 byte for ok.
    EXPECT_EQ(last["bytes"].get<std::uint64_t>(), planned.bytes + 1) << "one/d as planned, the pipe nothing, then the one byte of one/ok";
    EXPECT_EQ(last["files"].get<std::uint64_t>(), planned.files + 1);
    // On the way there, the counts a user sees never go back.
    for (std::size_t i = 1; i < sink->events.size(); ++i) {
        EXPECT_GE(sink->events[i]["bytes"].get<std::uint64_t>(), sink->events[i - 1]["bytes"].get<std::uint64_t>()) << "event " << i;
    }
}

// Folders that appear at the destination while the copy runs (after the plan, so nobody was
// asked about them) are merged into, as a folder there at the plan would be.
TEST_F(TransferJobTest, FoldersThatAppearDuringTheCopyAreMergedInto) {
    const std::vector<std::string> folders = {"s1", "s2", "s3"};
    // One file in each of s1, s2 and s3, to be copied into two/d.
    for (const auto& folder : folders) build(base(), {fmt::format("one/d/{}/f=1", folder)});
    // At the first file's first report every folder not yet made appears, with a file of its own.
    sink->on_event = [&](const ordered_json&) {
        for (const auto& folder : folders) {
            // Folders the copy has already made are left alone, so the copy's own work is not
            // disturbed.
            if (!fs::exists(base() / "two" / "d" / folder)) build(base(), {fmt::format("two/d/{}/theirs=2", folder)});
        }
    };
    auto result = run_job(TransferKind::copy, {"one/d"}, "two/");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->errors, std::vector<std::string>{});
    EXPECT_EQ(result->created, std::vector<std::string>{"d"});
    auto tree = snapshot(base() / "two");
    for (const auto& folder : folders) {
        // Each copied file arrives exactly once, including in the folders that appeared meanwhile.
        EXPECT_TRUE(std::ranges::count(tree, fmt::format("d/{}/f=1", folder)) == 1) << folder << " was not copied";
    }
    // One folder existed from the copy before the first report, so the other two were added by the
    // handler.
    EXPECT_EQ(std::ranges::count_if(tree, [](const std::string& entry) { return entry.ends_with("/theirs=2"); }), 2) << "two of the folders appeared meanwhile";
}

// A folder the copy makes gets its source's permissions and times, once it is filled, also when
// the source may not be written or the copy fails inside it; a folder merged into keeps its own.
TEST_F(TransferTest, AFolderMadeByACopyKeepsItsSourcesModeAndTimes) {
    // two/merged already exists, so the copy of merged merges into it instead of making a new
    // folder.
    build(base(), {"one/private/f=1", "one/readonly/g=2", "two/merged/", "one/merged/h=3", "one/failing/"});
    // The pipe makes the copy fail inside failing. That folder must still get its mode.
    ASSERT_EQ(::mkfifo((base() / "one" / "failing" / "pipe").c_str(), 0600), 0);
    const timespec times[2] = {{1'111'111'111, 0}, {1'222'222'222, 333}};
    // 0555 makes the source folder read-only. 0711 on merged must not reach the existing folder.
    for (const auto& [folder, mode] : {std::pair{"private", 0700}, std::pair{"readonly", 0555}, std::pair{"merged", 0711}, std::pair{"failing", 0750}}) {
        ASSERT_EQ(::chmod((base() / "one" / folder).c_str(), static_cast<mode_t>(mode)), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, (base() / "one" / folder).c_str(), times, 0), 0);
    }
    // 0755 is the mode that the merged folder has to keep.
    ASSERT_EQ(::chmod((base() / "two" / "merged").c_str(), 0755), 0);
    // Answers by position: only merged gets "replace", and the other three have no conflict.
    auto reply = h.call("fs_transfer_run", {{"jobId", "modes"}, {"kind", "copy"},
                                            {"sources", items_json({"one/private", "one/readonly", "one/merged", "one/failing"})},
                                            {"target", item_json("two/")}, {"resolutions", json{nullptr, nullptr, "replace", nullptr}}});
    ASSERT_TRUE(reply) << error_of(reply);
    // The pipe is the only error, so the other folders were copied in full.
    EXPECT_EQ((*reply)["errors"], ordered_json::array({expand("{base}/one/failing/pipe: Operation not supported (os error 95)", base())}));
    const auto status = [&](const char* folder) {
        struct stat info{};
        EXPECT_EQ(::stat((base() / "two" / folder).c_str(), &info), 0) << folder;
        return info;
    };
    // Each folder the copy made gets its source's mode, even 0555, which is applied only once the
    // folder is filled.
    EXPECT_EQ(status("private").st_mode & 07777, 0700u);
    EXPECT_EQ(status("readonly").st_mode & 07777, 0555u);
    // The modification time comes from the source, nanoseconds included.
    EXPECT_EQ(status("readonly").st_mtim.tv_sec, 1'222'222'222);
    EXPECT_EQ(status("readonly").st_mtim.tv_nsec, 333);
    // A folder merged into keeps its own 0755, not the source's 0711.
    EXPECT_EQ(status("merged").st_mode & 07777, 0755u);
    // Even after a failure inside it, a made folder still gets its source's mode.
    EXPECT_EQ(status("failing").st_mode & 07777, 0750u);
    // The file inside the read-only folder was written before the folder's mode was applied.
    EXPECT_EQ(read_text(base() / "two" / "readonly" / "g"), "2");
    ::chmod((base() / "two" / "readonly").c_str(), 0755);
    ::chmod((base() / "one" / "readonly").c_str(), 0755);
}

// With a step of 0 the clock never moves, so no report ever passes the interval and no event is
// sent.
TEST_F(TransferJobTest, AQuickJobSendsNoProgress) {
    std::vector<std::string> tree;
    for (int i = 0; i < 10; ++i) tree.push_back(fmt::format("one/f{}=x", i));
    build(base(), tree);
    std::vector<std::string> sources;
    for (int i = 0; i < 10; ++i) sources.push_back(fmt::format("one/f{}", i));
    auto result = run_job(TransferKind::copy, sources, "two/", std::chrono::milliseconds(0));
    ASSERT_TRUE(result) << result.error().message;
    // The job finishes all ten files without a single event.
    EXPECT_EQ(result->created.size(), 10u);
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(TransferJobTest, AProgressEventThatCannotBeSentIsLoggedAndTheJobGoesOn) {
    // A fresh uuid makes sure log lines from any other test can't match.
    const auto reason = "no window " + new_uuid();
    sink->refuse = reason;
    build(base(), {"one/a=1", "one/b=2"});
    auto result = run_job(TransferKind::move, {"one/a", "one/b"}, "two/");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->created, (std::vector<std::string>{"a", "b"}));
    // One log line for each failed emit, and the move still goes on for both files.
    EXPECT_EQ(testing::log_lines_containing("progress event failed: " + reason).size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Other file systems: a tmpfs mounted in a mount namespace of a child process, where the machine
// allows it.

TEST(TransferAcrossFileSystems, AMoveCopiesThenDeletesAndKeepsModeAndTimes) {
    // in_mount_namespace runs the lambda in a child. The text it returns is either a skip or a
    // failure, and report turns that text into the test's result.
    report(in_mount_namespace([] {
        Harness h(seed);
        const auto base = h.temp().path();
        // A non-empty message means tmpfs could not be mounted, and the case ends with that
        // message.
        if (auto mounted = mount_tmpfs(base / "two", "size=16m"); !mounted.empty()) return mounted;
        // two/d/keep makes the move of d a merge across file systems.
        build(base, {"one/d/a.txt=aaa", "one/d/s/b.txt=bb", "one/d/empty/", "one/f.txt=f", "two/d/keep=k"});
        ::chmod((base / "one/d/s/b.txt").c_str(), 0750);
        // Odd nanoseconds show that times are carried over exactly, not rounded.
        const timespec times[2] = {{1'234'567'890, 1}, {1'234'567'890, 987'654'321}};
        ::utimensat(AT_FDCWD, (base / "one/d/s/b.txt").c_str(), times, 0);

        // "replace" answers for d. f.txt has no answer and no conflict, so it simply moves.
        auto reply = h.call("fs_transfer_run", {{"jobId", "cross"}, {"kind", "move"}, {"sources", items_json({"one/d", "one/f.txt"})},
                                                {"target", item_json("two/")}, {"resolutions", json{"replace"}}});
        Checks checks;
        checks.equal(error_of(reply), R"(<success: {"skipped":[],"errors":[],"canceled":false,"created":["d","f.txt"]}>)", "reply");
        // "one/" shows up only because it is now empty, which proves that both sources were
        // removed after copying.
        checks.equal(snapshot(base), sorted({"one/", "outside/", "two/d/a.txt=aaa", "two/d/s/b.txt=bb", "two/d/empty/", "two/d/keep=k", "two/f.txt=f"}),
                     "tree");
        struct stat moved{};
        ::stat((base / "two/d/s/b.txt").c_str(), &moved);
        // The copied file keeps the source's mode bits.
        checks.equal(moved.st_mode & 07777, 0750u, "mode");
        checks.equal(moved.st_mtim.tv_sec, 1'234'567'890, "seconds");
        checks.equal(moved.st_mtim.tv_nsec, 987'654'321, "nanoseconds");
        return checks.failures;
    }));
}

// While a move across file systems copies, the source goes on changing: a file appears in a
// folder already listed, and the file being copied grows. Only what was copied as it is now goes.
TEST(TransferAcrossFileSystems, AMoveRemovesOnlyWhatItCopied) {
    report(in_mount_namespace([] {
        Harness h(seed);
        const auto base = h.temp().path();
        if (auto mounted = mount_tmpfs(base / "two", "size=64m"); !mounted.empty()) return mounted;
        build(base, {"one/d/a.txt=aaa", "one/d/s/b.txt=bb"});
        // The large file spans several chunks, so a report comes while it is in progress.
        const std::string large(3 * copy_chunk_bytes, 'x');
        write_text(base / "one" / "d" / "big.bin", large);

        auto sink = std::make_shared<ScriptedSink>();
        bool changed = false;
        // Once the large file is under way: the tiny files report far less.
        sink->on_event = [&](const ordered_json& event) {
            // Acts once, at the first report of at least one chunk, which only the large file can
            // reach.
            if (changed || event["bytes"].get<std::uint64_t>() < copy_chunk_bytes) return;
            changed = true;
            // late.txt appears in d, which has already been listed, so the copy never takes it.
            write_text(base / "one" / "d" / "late.txt", "late");
            // The appended bytes change big.bin after its copy has begun.
            std::ofstream(base / "one" / "d" / "big.bin", std::ios::app) << "tail";
        };
        // now starts at the epoch. A step equal to the interval makes every report an event.
        SteppingClock clock{.step = transfer_progress_interval};
        TransferJob job("partly", std::make_shared<std::atomic<bool>>(false), sink, clock.ticking());
        auto prepared = prepare_transfer(h.state(), {item("one/d")}, item("two/"));
        if (!prepared) return prepared.error().message;
        auto result = run_transfer(job, *prepared, TransferKind::move, {});

        Checks checks;
        checks.equal(changed, true, "the source changed during the copy");
        // A failed result becomes its message in a one-element list, so a single check covers both
        // outcomes.
        checks.equal(result ? result->errors : std::vector<std::string>{result.error().message},
                     std::vector<std::string>{expand("{base}/one/d was only partly moved: what was added or changed in it during the move is still there.", base)},
                     "errors");
        // Everything the copy did not take as it is now stays at the source. Everything else is
        // removed.
        checks.equal(testing::folder_names(base / "one" / "d"), std::vector<std::string>{"big.bin", "late.txt"}, "what stays at the source");
        // The grown file keeps all its bytes, including the appended tail.
        checks.equal(read_text(base / "one" / "d" / "big.bin") == large + "tail", true, "the grown file keeps its new bytes");
        checks.equal(read_text(base / "two" / "d" / "a.txt"), std::string("aaa"), "a copied file");
        checks.equal(read_text(base / "two" / "d" / "s" / "b.txt"), std::string("bb"), "a copied folder");
        return checks.failures;
    }));
}

// One folder under two paths (a bind mount): moving into it is moving into the folder the source
// is in already, which changes nothing, and a copy gets a name of its own.
TEST(TransferAcrossFileSystems, TheSameFolderThroughAnotherMountIsTheSameFolder) {
    report(in_mount_namespace([] {
        Harness h(seed);
        const auto base = h.temp().path();
        // one/b starts empty and becomes a second path to one/a.
        build(base, {"one/a/f=1", "one/a/sub/g=2", "one/b/"});
        // A failed bind ends the case with a skip message that gives the reason.
        if (::mount((base / "one" / "a").c_str(), (base / "one" / "b").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return fmt::format("skip: can't bind a folder: {}", std::strerror(errno));
        }
        Checks checks;
        auto plan = h.call("fs_transfer_plan", {{"kind", "move"}, {"sources", items_json({"one/a/f", "one/a/sub"})}, {"target", item_json("one/b")}});
        // Both items count as unchanged, because one/b is one/a's own folder.
        checks.equal(plan ? (*plan)["items"][0]["unchanged"].get<bool>() && (*plan)["items"][1]["unchanged"].get<bool>() : false, true, "unchanged");
        auto moved = h.call("fs_transfer_run", {{"jobId", "bound"}, {"kind", "move"}, {"sources", items_json({"one/a/f", "one/a/sub"})},
                                                {"target", item_json("one/b")}, {"resolutions", json{"replace", "replace"}}});
        // The move creates nothing and changes nothing.
        checks.equal(error_of(moved), R"(<success: {"skipped":[],"errors":[],"canceled":false,"created":[]}>)", "move reply");
        auto copied = h.call("fs_transfer_run", {{"jobId", "bound-copy"}, {"kind", "copy"}, {"sources", items_json({"one/a/f"})},
                                                 {"target", item_json("one/b")}, {"resolutions", json{"replace"}}});
        // The copy's name is reported together with its folder, and the name gets " - Copy"
        // because f is already there.
        checks.equal(error_of(copied), R"(<success: {"skipped":[],"errors":[],"canceled":false,"created":["b/f - Copy"]}>)", "copy reply");
        // The moved items are still in place, unchanged.
        checks.equal(read_text(base / "one" / "a" / "f"), std::string("1"), "the moved file");
        checks.equal(read_text(base / "one" / "a" / "sub" / "g"), std::string("2"), "the moved folder");
        return checks.failures;
    }));
}

TEST(TransferAcrossFileSystems, AMoveTakesTheLinksOfATreeAsLinks) {
    report(in_mount_namespace([] {
        Harness h(seed);
        const auto base = h.temp().path();
        if (auto mounted = mount_tmpfs(base / "two", "size=16m"); !mounted.empty()) return mounted;
        build(base, {"one/venv/lib/site.py=s", "one/venv/lib64->lib", "one/venv/bin/python->/usr/bin/python3", "one/venv/gone->nowhere"});
        auto reply = h.call("fs_transfer_run", {{"jobId", "links"}, {"kind", "move"}, {"sources", items_json({"one/venv"})},
                                                {"target", item_json("two/")}, {"resolutions", none}});
        Checks checks;
        checks.equal(error_of(reply), R"(<success: {"skipped":[],"errors":[],"canceled":false,"created":["venv"]}>)", "reply");
        checks.equal(snapshot(base), sorted({"one/", "outside/", "two/venv/lib/site.py=s", "two/venv/lib64->lib", "two/venv/bin/python->/usr/bin/python3",
                                             "two/venv/gone->nowhere"}),
                     "tree");
        return checks.failures;
    }));
}

// A folder mounted again below itself: the copy meets, inside the tree, a folder it is already
// copying. The mount goes before the Workfolders do, or removing them would walk it for ever.
TEST(TransferAcrossFileSystems, AFolderMountedBelowItselfFailsThereWithItsOwnMessage) {
    report(in_mount_namespace([] {
        Harness h(seed);
        const auto base = h.temp().path();
        // loop starts empty and becomes the mount point for a.
        build(base, {"one/a/f=1", "one/a/sub/g=22", "one/a/loop/"});
        // BindMount shows a again inside itself, at a/loop.
        BindMount loop(base / "one" / "a", base / "one" / "a" / "loop");
        if (!loop.failure().empty()) return loop.failure();
        Checks checks;
        auto plan = h.call("fs_transfer_plan", {{"kind", "copy"}, {"sources", items_json({"one/a"})}, {"target", item_json("two/")}});
        // f has 1 byte and g has 2, so 2 files and 3 bytes: the tree is counted once, and the loop
        // adds nothing.
        checks.equal(plan ? (*plan)["totals"].dump() : error_of(plan), std::string(R"({"files":2,"bytes":3})"), "the plan counts the tree once");
        const std::string again = expand("Can't copy {base}/one/a/loop: it is {base}/one/a again, mounted inside itself.", base);
        for (const auto* kind : {"copy", "move"}) {
            // Each kind gets a fresh tmpfs over two, so the target is empty and on another file
            // system.
            if (auto mounted = mount_tmpfs(base / "two", "size=16m"); !mounted.empty()) return mounted;
            auto reply = h.call("fs_transfer_run", {{"jobId", kind}, {"kind", kind}, {"sources", items_json({"one/a"})},
                                                    {"target", item_json("two/")}, {"resolutions", none}});
            // Only the loop is named, in its own message. The rest of a is still transferred.
            checks.equal(reply ? (*reply)["errors"].dump() : error_of(reply), json::array({again}).dump(), fmt::format("{}: errors", kind));
            // The repeated folder is never made at the target.
            checks.equal(fs::exists(base / "two" / "a" / "loop"), false, fmt::format("{}: the repeated folder is not made", kind));
            // Even the move leaves the source in place.
            checks.equal(read_text(base / "one" / "a" / "sub" / "g"), std::string("22"), fmt::format("{}: the source stays", kind));
            ::umount2((base / "two").c_str(), MNT_DETACH);
        }
        return checks.failures;
    }));
}

// The target folder seen through a mount inside the source: the copy would meet the folder it is
// filling among what it copies.
TEST(TransferAcrossFileSystems, ACopyMeetingItsOwnDestinationThroughAMountFailsThere) {
    report(in_mount_namespace([] {
        Harness h(seed);
        const auto base = h.temp().path();
        // two/m is the target, and it becomes a view of one/a.
        build(base, {"one/a/f=1", "two/m/"});
        // After this, the copy's output two/m/a shows up inside the source as one/a/a.
        BindMount view(base / "one" / "a", base / "two" / "m");
        if (!view.failure().empty()) return view.failure();
        auto reply = h.call("fs_transfer_run", {{"jobId", "view"}, {"kind", "copy"}, {"sources", items_json({"one/a"})},
                                                {"target", item_json("two/m")}, {"resolutions", none}});
        Checks checks;
        // The error names the folder inside the source and says which folder it really is.
        checks.equal(reply ? (*reply)["errors"].dump() : error_of(reply),
                     json::array({expand("Can't copy {base}/one/a/a: it is {base}/two/m/a again, mounted inside itself.", base)}).dump(), "errors");
        // The copy stops at the loop and makes nothing inside it.
        checks.equal(fs::exists(base / "one" / "a" / "a" / "a"), false, "nothing made inside the copy");
        return checks.failures;
    }));
}

TEST(TransferAcrossFileSystems, AFullDiskLosesNothing) {
    report(in_mount_namespace([] {
        Harness h(seed);
        const auto base = h.temp().path();
        // A 1 MiB tmpfs can't hold a 2 MiB file.
        if (auto mounted = mount_tmpfs(base / "two", "size=1m"); !mounted.empty()) return mounted;
        const std::string large(2 * 1024 * 1024, 'L');
        // The old file must survive a replace that fails.
        build(base, {"two/big.bin=old"});
        write_text(base / "one" / "big.bin", large);
        write_text(base / "one" / "d" / "big.bin", large);

        Checks checks;
        // A copy that replaces a file, and a move across file systems: the replaced file stays
        // whole, the source stays where it was, and no half-written file is left.
        auto copied = h.call("fs_transfer_run", {{"jobId", "full-1"}, {"kind", "copy"}, {"sources", items_json({"one/big.bin"})},
                                                 {"target", item_json("two/")}, {"resolutions", json{"replace"}}});
        // A replace that runs out of space reports ENOSPC, os error 28, and creates nothing.
        checks.equal(error_of(copied),
                     expand(R"x(<success: {"skipped":[],"errors":["{base}/one/big.bin: No space left on device (os error 28)"],"canceled":false,"created":[]}>)x", base),
                     "copy reply");
        // The move crosses file systems, so it copies first and deletes only after copying.
        auto moved = h.call("fs_transfer_run", {{"jobId", "full-2"}, {"kind", "move"}, {"sources", items_json({"one/d"})},
                                                {"target", item_json("two/")}, {"resolutions", none}});
        checks.equal(error_of(moved),
                     expand(R"x(<success: {"skipped":[],"errors":["{base}/one/d/big.bin: No space left on device (os error 28)"],"canceled":false,"created":[]}>)x", base),
                     "move reply");
        checks.equal(read_text(base / "two" / "big.bin"), std::string("old"), "the replaced file");
        // The failed copy leaves its source unchanged.
        checks.equal(read_text(base / "one" / "big.bin") == large, true, "the copied file");
        // The failed move keeps the file at the source.
        checks.equal(read_text(base / "one" / "d" / "big.bin") == large, true, "the moved file");
        // two holds the old file and the folder d. No half-written big.bin is left.
        checks.equal(testing::folder_names(base / "two"), std::vector<std::string>{"big.bin", "d"}, "what the full disk holds");
        // The moved folder was made, but the failed file is not in it.
        checks.equal(testing::folder_names(base / "two" / "d"), std::vector<std::string>{}, "the moved folder");
        return checks.failures;
    }));
}

}  // namespace
}  // namespace quorvane
