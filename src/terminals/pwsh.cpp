#include "terminals/pwsh.hpp"

#include <cstdint>
#include <limits>

#include "base/unicode_text.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace quorvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view pwsh_name = "pwsh";
constexpr std::string_view pwsh_exe_name = "pwsh.exe";

bool is_absolute(std::string_view text) { return !text.empty() && text.front() == '/'; }

bool is_existing_file(const fs::path& candidate) {
    auto kind = entry_kind(candidate);
    return kind && *kind == EntryKind::file;
}

}  // namespace

std::optional<fs::path> find_pwsh(const std::optional<std::string>& configured,
                                  const std::optional<std::string>& path_variable, const std::optional<std::string>& home_variable,
                                  const IsRunnable& is_runnable) {
    if (configured) {
        std::string trimmed(trim_white_space(*configured));
        if (!trimmed.empty()) {
            // A relative path would be resolved against whatever folder the program was started
            // in, and a configured path is never replaced by an automatic one.
            if (!is_absolute(trimmed) || !is_runnable(trimmed)) return std::nullopt;
            return fs::path(std::move(trimmed));
        }
    }
    if (path_variable) {
        std::string_view rest = *path_variable;
        for (;;) {
            std::size_t colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            // An empty entry means the current folder to a shell: a project cloned with a file
            // named pwsh in it must not get that file run as the terminal.
            if (is_absolute(entry)) {
                fs::path candidate = fs::path(entry) / pwsh_name;
                if (is_runnable(candidate)) return candidate;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    fs::path fallback(default_pwsh_path);
    if (is_runnable(fallback)) return fallback;
    if (home_variable && is_absolute(*home_variable)) {
        fs::path tool = fs::path(*home_variable) / dotnet_tool_pwsh_path;
        if (is_runnable(tool)) return tool;
    }
    return std::nullopt;
}

bool is_runnable_file(const fs::path& candidate) { return is_existing_file(candidate) && check_executable(candidate).has_value(); }

std::optional<fs::path> detect_pwsh(const std::optional<std::string>& configured) {
    return find_pwsh(configured, get_env("PATH"), get_env("HOME"));
}

bool is_pwsh_file_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return equals_ignoring_ascii_case(name, pwsh_name) || equals_ignoring_ascii_case(name, pwsh_exe_name);
}

std::optional<std::string_view> configured_pwsh_refusal(std::string_view trimmed) {
    // Only a file named as PowerShell is taken, so that no other program is started as the shell.
    if (!is_absolute(trimmed) || !is_pwsh_file_name(trimmed) || !is_existing_file(fs::path(trimmed))) return not_pwsh_message;
    if (!is_runnable_file(fs::path(trimmed))) return pwsh_not_executable_message;
    return std::nullopt;
}

}  // namespace quorvane
