#pragma once
// What the transfer tests share: two Workfolders and a folder outside them, trees written and
// read back as lines, and the commands called as the page calls them.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/transfer_plan.hpp"
#include "support/harness.hpp"
#include "support/outcome.hpp"
#include "support/seed.hpp"

namespace quorvane::transfer_tests {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Harness;
using testing::error_of;
using testing::read_text;
using testing::seed_data_folder;
using testing::workfolder_record;
using testing::write_text;

namespace fs = std::filesystem;

inline const std::string one_id = "5a0c7e1e-0001-4a5b-8c7d-9e0f1a2b3c4d";
inline const std::string two_id = "5a0c7e1e-0002-4a5b-8c7d-9e0f1a2b3c4d";
inline const std::string into_itself = "Can't paste a folder into itself.";
inline const nlohmann::json none = nlohmann::json::array();

// Two Workfolders, "one" and "two", and a folder "outside" that belongs to neither, all beside
// the data folder.
inline void seed(const fs::path& data) {
    const auto base = data.parent_path();
    for (auto folder : {"one", "two", "outside"}) fs::create_directories(base / folder);
    seed_data_folder(data, {workfolder_record(one_id, "one", base / "one"), workfolder_record(two_id, "two", base / "two")});
}

// Trees are written as lines: "a/b.txt=text" a file, "a/c/" a folder, "a/l->../x" a link.
inline void build(const fs::path& base, const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        if (auto arrow = entry.find("->"); arrow != std::string::npos) {
            const auto link = base / entry.substr(0, arrow);
            fs::create_directories(link.parent_path());
            fs::create_symlink(entry.substr(arrow + 2), link);
        } else if (entry.ends_with('/')) {
            fs::create_directories(base / entry);
        } else {
            const auto equals = entry.find('=');
            write_text(base / entry.substr(0, equals), entry.substr(equals + 1));
        }
    }
}

// The tree under base in the same notation, sorted: files with their content, links with their
// target, and folders only when they are empty. The data folder is left out.
inline std::vector<std::string> snapshot(const fs::path& base) {
    std::vector<std::string> items;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(base).string();
        if (relative == "data") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) items.push_back(relative + "->" + fs::read_symlink(it->path()).string());
        else if (it->is_directory()) {
            if (fs::is_empty(it->path())) items.push_back(relative + "/");
        } else {
            items.push_back(relative + "=" + read_text(it->path()));
        }
    }
    std::ranges::sort(items);
    return items;
}

inline std::vector<std::string> sorted(std::vector<std::string> items) {
    std::ranges::sort(items);
    return items;
}

// "{base}" in an expected text stands for the folder that holds the Workfolders.
inline std::string expand(std::string text, const fs::path& base) {
    for (std::size_t at; (at = text.find("{base}")) != std::string::npos;) text.replace(at, 6, base.string());
    return text;
}

// "one/a/b" names "a/b" in Workfolder one; "nowhere/a" a Workfolder id that is not registered.
inline ItemRef item(const std::string& text) {
    const auto slash = text.find('/');
    const auto workfolder = text.substr(0, slash);
    const auto path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    const std::string id = workfolder == "one" ? one_id : workfolder == "two" ? two_id : "0f0f0f0f-dead-4bee-8f00-000000000000";
    return ItemRef{.workfolder_id = id, .path = path};
}

inline json item_json(const std::string& text) {
    const auto ref = item(text);
    return json{{"workfolderId", ref.workfolder_id}, {"path", ref.path}};
}

inline json items_json(const std::vector<std::string>& texts) {
    json list = json::array();
    for (const auto& text : texts) list.push_back(item_json(text));
    return list;
}

class TransferTest : public ::testing::Test {
protected:
    TransferTest() : h(seed) {}

    fs::path base() { return h.temp().path(); }

    Result<ordered_json> plan(const std::string& kind, const std::vector<std::string>& sources, const std::string& target) {
        return h.call("fs_transfer_plan", {{"kind", kind}, {"sources", items_json(sources)}, {"target", item_json(target)}});
    }

    Result<ordered_json> run(const std::string& kind, const std::vector<std::string>& sources, const std::string& target,
                             json resolutions = json::array(), const std::string& job = "job-1") {
        return h.call("fs_transfer_run", {{"jobId", job},
                                           {"kind", kind},
                                           {"sources", items_json(sources)},
                                           {"target", item_json(target)},
                                           {"resolutions", std::move(resolutions)}});
    }

    Harness h;
};

}  // namespace quorvane::transfer_tests
