// Feeds arbitrary relative paths to the path guard, against a small Workfolder whose links lead
// inside, outside and nowhere: whatever the guard lets through lies inside the Workfolder's
// real folder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>

#include "files/path_guard.hpp"
#include "fuzz_checks.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using fuzz::require;

fs::path g_base;  // made once at start-up, holding the Workfolder "work" and what lies beside it

fs::path root() { return g_base / "work"; }

// Whether the path, resolved by the system itself, is the Workfolder's folder or lies below it,
// compared as text with a separator after the root so that "workX" is not inside "work".
bool really_inside(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    const std::string text(resolved);
    std::free(resolved);
    const std::string folder = root().native();
    return text == folder || text.starts_with(folder + "/");
}

bool exists_without_following(const fs::path& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

void make_tree() {
    std::string pattern = (fs::temp_directory_path() / "quorvane-path-guard-fuzz-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) std::abort();
    g_base = fs::canonical(pattern);
    const fs::path work = root();
    fs::create_directories(work / "a" / "b");
    fs::create_directories(g_base / "workX");
    fs::create_directories(g_base / "outside");
    for (const fs::path& file : {work / "top.txt", work / "a" / "b" / "file.txt", g_base / "outside" / "secret.txt", g_base / "workX" / "near.txt"}) {
        std::FILE* out = std::fopen(file.c_str(), "w");
        if (!out) std::abort();
        std::fclose(out);
    }
    fs::create_directory_symlink("a/b", work / "inside-link");
    fs::create_directory_symlink("../outside", work / "outside-link");
    fs::create_directory_symlink("../workX", work / "sibling-link");
    fs::create_directory_symlink("../../..", work / "a" / "b" / "up-link");
    fs::create_directory_symlink(g_base / "outside", work / "a" / "absolute-out");
    fs::create_directory_symlink("/", work / "root-link");
    fs::create_symlink("../outside/secret.txt", work / "file-link-out");
    fs::create_symlink("top.txt", work / "file-link-in");
    fs::create_symlink("../outside/nothing", work / "dangling");
    fs::create_symlink("nothing-here", work / "a" / "dangling-in");
    fs::create_symlink("loop", work / "loop");
}

void remove_tree() {
    std::error_code ignored;
    fs::remove_all(g_base, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_tree();
    std::atexit(remove_tree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view relative(reinterpret_cast<const char*>(data), size);
    const std::string root_text = root().native();

    if (auto item = resolve_in_workfolder(root_text, relative)) {
        require(really_inside(*item), "a resolved item lies inside the Workfolder");
        require(fs::path(*item).lexically_normal() == *item, "a resolved item is spelled canonically");
    }

    // A new item: its folder lies inside, and a link already standing at the name leads inside.
    const auto slash = relative.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    if (auto child = resolve_child(root_text, parent, name)) {
        require(really_inside(child->parent_path()), "a new item's folder lies inside the Workfolder");
        require(child->filename() == fs::path(std::string(name)), "a new item has the name asked for");
        if (exists_without_following(*child)) require(really_inside(*child), "an existing item at a new name lies inside");
    }
    // The target is an existing item (the Workfolder's folder itself among them) or a new one.
    if (auto target = resolve_file_target(root_text, relative)) {
        if (exists_without_following(*target)) {
            require(really_inside(*target), "an existing save target lies inside the Workfolder");
        } else {
            require(really_inside(target->parent_path()), "a new save target's folder lies inside the Workfolder");
        }
    }
    return 0;
}
