/*
 * Serves the app scheme. serve refuses any URI outside the app origin, sends bulk call paths to
 * the registered receiver and every other path to the page source. It answers with the file's
 * bytes and type, plus headers that add the policy to HTML and forbid type sniffing.
 * register_page_server builds one PageServer holding the source, the policy and the receiver,
 * never frees it, and passes it to WebKit as the handler's data. fail_request ends each refused
 * request as a not-found error.
 */
#include "shell/page_server.hpp"

#include <memory>

#include <libsoup/soup.h>

#include "platform/linux/glib_ptr.hpp"
#include "shell/bulk_calls.hpp"

namespace quorvane {

namespace {

struct PageServer {
    PageSource source;
    std::string policy;
    CallReceiver calls;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* server = static_cast<PageServer*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_app_uri(uri)) return fail_request(request, "Not part of the app.");

    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    // This is a prefix test, so any path that begins with the bulk call path goes to the receiver.
    if (path.starts_with(bulk_call_path)) {
        if (!server->calls) return fail_request(request, "Not found.");
        return server->calls(request);
    }
    if (path.empty() || path == "/") path = "/index.html";
    auto file = server->source(path);
    if (!file) return fail_request(request, "Not found.");

    const auto size = static_cast<gint64>(file->bytes.size());
    // g_bytes_new copies the file's bytes, so the stream does not depend on file, which dies with
    // this call. The stream keeps its own reference, so the local one is released.
    GBytes* bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), file->media_type.c_str());

    // Headers replace what WebKit would derive, the content type included, so it goes in too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->media_type.c_str());
    if (file->media_type.starts_with("text/html")) soup_message_headers_append(headers, "Content-Security-Policy", server->policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void fail_request(WebKitURISchemeRequest* request, const char* why) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

bool is_app_uri(std::string_view uri) {
    return uri.starts_with(app_origin) && (uri.size() == app_origin.size() || uri[app_origin.size()] == '/');
}

void register_page_server(WebKitWebContext* context, PageSource source, std::string content_security_policy, CallReceiver calls) {
    // The server lives as long as the process: the context keeps calling it.
    auto* server = new PageServer{std::move(source), std::move(content_security_policy), std::move(calls)};
    webkit_web_context_register_uri_scheme(context, app_scheme, serve, server, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
}

}  // namespace quorvane
