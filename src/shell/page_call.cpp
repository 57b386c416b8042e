/*
 * Page calls hand WebKit a GVariant whose floating reference is sunk here and dropped once the
 * call has been started. The completion callback goes to WebKit's async finish on the heap.
 */
#include "shell/page_call.hpp"

#include <memory>

#include "platform/linux/glib_ptr.hpp"

namespace quorvane {

GVariant* string_argument(std::string text) {
    // NUL-terminated as a std::string is.
    auto* held = new std::string(std::move(text));
    // The length counts the trailing NUL, as GVariant's string form requires. TRUE skips
    // GVariant's checks of the bytes, and the deleter frees the string once the variant lets go of
    // it.
    return g_variant_new_from_data(G_VARIANT_TYPE_STRING, held->c_str(), held->size() + 1, TRUE,
                                   [](gpointer owned) { delete static_cast<std::string*>(owned); }, held);
}

void call_page_function(WebKitWebView* view, const char* script, GVariant* arguments, PageCallDone done) {
    const GVariantPtr held(g_variant_ref_sink(arguments));
    auto* finish = new PageCallDone(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view, script, -1, held.get(), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owning the callback here frees it after the call has finished, whether or not it was
            // empty.
            const std::unique_ptr<PageCallDone> finish(static_cast<PageCallDone*>(data));
            GError* raw = nullptr;
            const GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
            const GErrorPtr error(raw);
            if (*finish) (*finish)(error.get());
        },
        finish);
}

}  // namespace quorvane
