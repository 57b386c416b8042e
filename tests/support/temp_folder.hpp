#pragma once
// Helpers for tests on the real file system.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

// A fresh folder under $TMPDIR, removed with everything in it when the test ends.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void write_text(const std::filesystem::path& file, std::string_view text);
std::string read_text(const std::filesystem::path& file);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// The lines of the process's log (data_dir()/logs/quorvane.log and its rotated copies) that
// contain a text.
std::vector<std::string> log_lines_containing(std::string_view text);

}  // namespace quorvane::testing
