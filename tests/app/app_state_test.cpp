/*
 * Tests load_app_state against a temporary data folder: what it builds from store files that are
 * missing, valid, damaged, or present but unreadable. It also checks the usage log of days and the
 * process registry file it writes. Each load first gets sweep_orphan_processes for the same folder
 * as its second argument. Damaged workfolders and settings files are renamed aside with a notice,
 * while damaged usage and process files are renamed aside silently. A file that exists but cannot
 * be read is left in place, and its store then refuses writes.
 */
#include "app/load_app_state.hpp"

#include <sys/stat.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/time_format.hpp"
#include "support/temp_folder.hpp"
#include "terminals/registry.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;
using testing::folder_names;
using testing::log_lines_containing;
using testing::read_text;
using testing::write_text;

// Today's date in the same form the usage log stores its days.
std::string today() { return format_date(local_now()); }

// An equal inode before and after a load shows the file was not replaced, which text comparison
// alone cannot tell.
ino_t inode_of(const std::filesystem::path& file) {
    struct stat info{};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_ino;
}

// Missing parent folders are created with owner-only access. Only the usage log and the empty
// registry are written, since the workfolders and settings files stay unwritten while they hold
// defaults.
TEST(AppStateLoad, FirstStartInAnEmptyFolder) {
    TempFolder temp;
    auto data = temp / "not-yet" / "Quorvane";
    auto state = load_app_state(data, sweep_orphan_processes(data));
    EXPECT_EQ(state->data_folder, data);
    EXPECT_EQ(state->workfolders.copy(), WorkfolderFile{});
    EXPECT_EQ(state->workfolders.copy().version, 1u);
    EXPECT_EQ(state->settings.copy(), Settings{});
    EXPECT_TRUE(state->notices.copy().empty());
    EXPECT_EQ(read_text(data / "usage.json"), fmt::format("{{\n  \"days\": [\n    \"{}\"\n  ]\n}}", today()));
    EXPECT_EQ(read_text(data / "processes.json"), "[]");
    EXPECT_EQ(folder_names(data), (std::vector<std::string>{"processes.json", "usage.json"}));
    EXPECT_EQ(std::filesystem::status(data).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(state->registry->path(), data / "processes.json");
}

TEST(AppStateLoad, LoadsStoredRecords) {
    TempFolder temp;
    write_text(temp / "workfolders.json", R"({"version": 7, "workfolders": [{"id": "a", "name": "A", "path": "/a"}]})");
    // Keys missing from settings.json take their defaults, so only the two written fields differ
    // from Settings{}.
    write_text(temp / "settings.json", R"({"themeMode": "dark", "editorFontSize": 18})");
    auto state = load_app_state(temp.path(), sweep_orphan_processes(temp.path()));
    auto list = state->workfolders.copy();
    EXPECT_EQ(list.version, 7u);
    ASSERT_EQ(list.workfolders.size(), 1u);
    EXPECT_EQ(list.workfolders[0].name, "A");
    EXPECT_EQ(state->settings.copy(), (Settings{.theme_mode = "dark", .editor_font_size = 18}));
    EXPECT_TRUE(state->notices.copy().empty());
}

// Today is found in the middle of the list, not only at its end, and the file keeps its inode
// because it is left alone.
TEST(AppStateLoad, DayOfUseIsRecordedOnce) {
    TempFolder temp;
    const std::string listed_today = fmt::format(R"({{"days": ["2026-12-09", "{}", "2026-12-01"]}})", today());
    write_text(temp / "usage.json", listed_today);
    auto before = inode_of(temp / "usage.json");
    load_app_state(temp.path(), sweep_orphan_processes(temp.path()));
    EXPECT_EQ(read_text(temp / "usage.json"), listed_today) << "a listed day is not added again";
    EXPECT_EQ(inode_of(temp / "usage.json"), before) << "and the file is not rewritten";

    // A log without today is rewritten with today appended after the days already there. The
    // unknown note key is dropped in the new text.
    write_text(temp / "usage.json", R"({"days": ["2026-12-09"], "note": 1})");
    load_app_state(temp.path(), sweep_orphan_processes(temp.path()));
    EXPECT_EQ(read_text(temp / "usage.json"), fmt::format("{{\n  \"days\": [\n    \"2026-12-09\",\n    \"{}\"\n  ]\n}}", today()));
}

TEST(AppStateLoad, DamagedStoresAreSetAsideWithNotices) {
    TempFolder temp;
    // The Workfolder has no name, usage.json lacks days and processes.json is not a list, so each
    // file counts as damaged. settings.json is empty, so it is damaged too.
    write_text(temp / "workfolders.json", R"({"version": 1, "workfolders": [{"id": "a", "path": "/a"}]})");
    write_text(temp / "settings.json", "");
    write_text(temp / "usage.json", "{}");
    write_text(temp / "processes.json", R"({"pid": 1})");
    auto state = load_app_state(temp.path(), sweep_orphan_processes(temp.path()));

    auto notices = state->notices.copy();
    // Only workfolders and settings give notices, and in that order, which the prefix check relies
    // on through i.
    ASSERT_EQ(notices.size(), 2u);
    const std::string prefix = "A data file could not be read and was set aside: ";
    for (std::size_t i = 0; i < notices.size(); ++i) {
        ASSERT_TRUE(notices[i].starts_with(prefix)) << notices[i];
        std::filesystem::path aside = notices[i].substr(prefix.size());
        EXPECT_TRUE(std::filesystem::exists(aside)) << aside;
        EXPECT_TRUE(aside.filename().string().starts_with(i == 0 ? "workfolders.corrupt-" : "settings.corrupt-")) << aside;
    }
    EXPECT_EQ(state->workfolders.copy(), WorkfolderFile{});
    EXPECT_EQ(state->settings.copy(), Settings{});
    // usage.json and processes.json are set aside silently and started afresh.
    EXPECT_EQ(read_text(temp / "usage.json"), fmt::format("{{\n  \"days\": [\n    \"{}\"\n  ]\n}}", today()));
    EXPECT_EQ(read_text(temp / "processes.json"), "[]");
    int usage_copies = 0, process_copies = 0;
    for (const auto& name : folder_names(temp.path())) {
        usage_copies += name.starts_with("usage.corrupt-");
        process_copies += name.starts_with("processes.corrupt-");
    }
    EXPECT_EQ(usage_copies, 1);
    EXPECT_EQ(process_copies, 1);
    // A fresh store replaces the set-aside one normally.
    EXPECT_TRUE(state->stores.check_writable(temp / "workfolders.json"));
}

TEST(AppStateLoad, StoresThatCannotBeReadAreKept) {
    TempFolder temp;
    // Folders in place of the files: they exist, but reading them fails (as root too).
    for (auto name : {"workfolders.json", "settings.json", "usage.json"}) std::filesystem::create_directories(temp / name / "inside");
    auto state = load_app_state(temp.path(), sweep_orphan_processes(temp.path()));
    // A read failure sets nothing aside, so it gives no notice. Each file is instead logged, and
    // writes to it are refused.
    EXPECT_TRUE(state->notices.copy().empty()) << "a read failure is no set-aside";
    for (auto name : {"workfolders.json", "settings.json", "usage.json"}) {
        EXPECT_TRUE(std::filesystem::is_directory(temp / name / "inside")) << name;
        auto writable = state->stores.check_writable(temp / name);
        EXPECT_FALSE(writable) << name;
    }
    EXPECT_EQ(log_lines_containing(fmt::format("store read failed for {}", (temp / "settings.json").string())).size(), 1u);
    EXPECT_EQ(log_lines_containing(fmt::format("usage log write failed: {}", (temp / "usage.json").string())).size(), 1u);
}

}  // namespace
}  // namespace quorvane
