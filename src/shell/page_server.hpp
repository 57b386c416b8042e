#pragma once
// The app's own scheme: the page and everything it loads come from the files embedded in the
// executable, under a content security policy. Nothing else is ever served or navigated to.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace quorvane {

inline constexpr const char* app_scheme = "quorvane";
// The page's origin; the bridge serves calls only while the view shows a page of it.
inline constexpr std::string_view app_origin = "quorvane://app";
inline constexpr const char* app_start_uri = "quorvane://app/index.html";

struct ServedFile {
    std::string bytes;
    std::string media_type;
};

// The embedded files by path ("/index.html", "/assets/..."); none for a path not held.
using PageSource = std::function<std::optional<ServedFile>(std::string_view path)>;

// Whether a URI is one of the app's own pages.
bool is_app_uri(std::string_view uri);

// Registers the scheme with the web context, secure and CORS-enabled (the module script is
// loaded with crossorigin). HTML pages carry the policy header.
void register_page_server(WebKitWebContext* context, PageSource source, std::string content_security_policy);

}  // namespace quorvane
