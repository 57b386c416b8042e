#include "support/temp_folder.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/data_dir.hpp"
#include "platform/env.hpp"

namespace quorvane::testing {

TempFolder::TempFolder() {
    std::filesystem::path base = temp_folder();
    std::filesystem::create_directories(base);
    std::string pattern = (base / "quorvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; open them up so the removal can go through.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(m_path, ignored);
}

void write_text(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("could not write " + file.string());
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("could not read " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

std::vector<std::string> log_lines_containing(std::string_view text) {
    // The log is shared by the test processes of a run and outlives them, so it may have been
    // rotated in the middle of a test: the rotated copies are read too, oldest first.
    std::vector<std::string> found;
    for (auto name : {"quorvane.log.2", "quorvane.log.1", "quorvane.log"}) {
        std::ifstream in(data_dir().value() / "logs" / name);
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
    }
    return found;
}

}  // namespace quorvane::testing
