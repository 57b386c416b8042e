#pragma once
// The app's own scheme: the page and everything it loads come from the files embedded in the
// executable, under a content security policy, and the bodies of the page's bulk calls come in
// through it. Nothing else is ever served or navigated to.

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

// Receives a request to the bulk call path (bulk_calls.hpp), whatever its method; it finishes the
// request itself, at once or later.
using CallReceiver = std::function<void(WebKitURISchemeRequest* request)>;

// Whether a URI is one of the app's own pages.
bool is_app_uri(std::string_view uri);

// Registers the scheme with the web context, secure and CORS-enabled (the module script is
// loaded with crossorigin). HTML pages carry the policy header. Requests to the bulk call path go
// to `calls`, and nothing is served there without it.
void register_page_server(WebKitWebContext* context, PageSource source, std::string content_security_policy, CallReceiver calls);

// Ends a request of the page's with a failure that says why (the page sees a failed load).
void fail_request(WebKitURISchemeRequest* request, const char* why);

}  // namespace quorvane
