/*
 * Checks the asset table against the front end's build output on disk. Every built file must be
 * served byte for byte under its slash-prefixed relative path, with "/" serving index.html. The
 * media type must follow the file extension, and anything outside the table must be refused with a
 * message naming the path. The content security policy must allow scripts only from the page's own
 * origin and by the SHA-256 hash of the one built index script.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/assets.hpp"

// The front end's build output that the table under test was generated from.
#ifndef QUORVANE_FRONTEND_DIST
#error "QUORVANE_FRONTEND_DIST must name the built front end"
#endif

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Root of the build output; built_paths and built_script both read it from here.
const fs::path dist{QUORVANE_FRONTEND_DIST};

// Reads the file as raw bytes; a file that can't be opened gives an empty string, which the first
// test rejects for the page.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GLib's SHA-256 digest of the bytes, base64-encoded. The 32 digest bytes give 44 characters, the
// last one padding.
std::string sha256_base64(const std::string& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    // g_base64_encode allocates the text, so it is copied into a std::string and released with
    // g_free.
    gchar* encoded = g_base64_encode(digest, length);
    std::string result(encoded);
    g_free(encoded);
    return result;
}

// Every built file, by the path the page asks for it under.
std::vector<std::string> built_paths() {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) {
            // For example, <dist>/assets/a.css becomes "/assets/a.css": relative to dist, with
            // forward slashes and a leading slash.
            paths.push_back("/" + entry.path().lexically_relative(dist).generic_string());
        }
    }
    return paths;
}

// Returns the first file in assets named index-*.js, or an empty path when there is none; the
// directory's listing order decides which one wins if several match.
fs::path built_script() {
    for (const auto& entry : fs::directory_iterator(dist / "assets")) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("index-") && name.ends_with(".js")) {
            return entry.path();
        }
    }
    return {};
}

TEST(Assets, RootAndIndexServeThePage) {
    const std::string page = read_file(dist / "index.html");
    ASSERT_FALSE(page.empty());
    for (const char* path : {"/", "/index.html"}) {
        auto asset = find_asset(path);
        ASSERT_TRUE(asset) << path << ": " << asset.error().message;
        EXPECT_EQ(asset->bytes, page) << path;
        EXPECT_EQ(asset->media_type, "text/html") << path;
    }
}

TEST(Assets, EveryBuiltFileIsServedAsBuilt) {
    const auto paths = built_paths();
    ASSERT_FALSE(paths.empty());
    for (const auto& path : paths) {
        auto asset = find_asset(path);
        ASSERT_TRUE(asset) << path << ": " << asset.error().message;
        // substr(1) drops the leading slash; an absolute right-hand side would make operator/
        // discard dist.
        EXPECT_EQ(asset->bytes, read_file(dist / path.substr(1))) << path;
    }
}

TEST(Assets, MediaTypeFollowsTheFileKind) {
    struct Case {
        std::string extension;
        std::string_view media_type;
    };
    const Case cases[] = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
        {".png", "image/png"},  {".woff2", "font/woff2"},   {".woff", "font/woff"},
    };
    const auto paths = built_paths();
    for (const auto& [extension, media_type] : cases) {
        // Takes the first built file with each extension, so the build must contain at least one
        // of every kind. ".woff" does not match a ".woff2" file, because ends_with compares the
        // whole tail.
        const auto found = std::find_if(paths.begin(), paths.end(), [&](const std::string& path) { return path.ends_with(extension); });
        ASSERT_NE(found, paths.end()) << "no built file ends with " << extension;
        auto asset = find_asset(*found);
        ASSERT_TRUE(asset) << *found;
        EXPECT_EQ(asset->media_type, media_type) << *found;
    }
}

TEST(Assets, PolicyAllowsExactlyTheBuiltScript) {
    const fs::path script = built_script();
    ASSERT_FALSE(script.empty()) << "no built script in " << dist;
    auto served = find_asset("/assets/" + script.filename().string());
    ASSERT_TRUE(served) << served.error().message;
    ASSERT_EQ(served->bytes, read_file(script));

    // The quoted source expression is 8 characters for "'sha256-", plus 44 for the hash, plus 1
    // for the closing quote, which is the 53 checked next.
    const std::string hash = "'sha256-" + sha256_base64(served->bytes) + "'";
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
              "connect-src 'self'; script-src 'self' " +
                  hash + "; frame-src 'none'");
}

TEST(Assets, PathsOutsideTheTableAreNotFound) {
    const fs::path script = built_script();
    const std::string script_path = "/assets/" + script.filename().string();
    // Matching is exact and case-sensitive. Slashes, "..", query strings, prefixes of a real name
    // and a trailing NUL are all refused rather than normalized or cut off.
    const std::string cases[] = {
        "",
        "index.html",
        "/index.html/",
        "/INDEX.HTML",
        "/index.htm",
        "//index.html",
        "/assets",
        "/assets/",
        "/assets/index.js",
        std::string("/index.html\0", 12),
        script_path + "?v=1",
        script_path.substr(0, script_path.size() - 1),
        "/../index.html",
        "/missing.png",
    };
    for (const auto& path : cases) {
        auto asset = find_asset(path);
        ASSERT_FALSE(asset) << "found " << path;
        // The message repeats the requested path after "Not found: ", even when the path is empty.
        EXPECT_EQ(asset.error().message, "Not found: " + path);
    }
}

}  // namespace
}  // namespace quorvane
