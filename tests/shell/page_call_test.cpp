// Calls into a real page: the page gets the arguments as data, and the back end keeps none of them
// once the call is made. WebKitGTK does not let go of a floating arguments variant by itself: each
// event and each large answer stayed in memory for good.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/linux/glib_ptr.hpp"
#include "shell/page_call.hpp"
#include "support/main_loop.hpp"

namespace quorvane {
namespace {

class PageCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the shell tests need a display (run under xvfb-run)"; }
};

// Arguments as the window makes them (an a{sv} variant, floating), whose bytes say when they are freed.
GVariant* watched_arguments(const std::string& text, bool* freed) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "text", "s", text.c_str());
    const GVariantPtr made(g_variant_ref_sink(g_variant_dict_end(&dict)));
    auto* copy = new std::string(static_cast<const char*>(g_variant_get_data(made.get())), g_variant_get_size(made.get()));
    GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(), [](gpointer held) { delete static_cast<std::string*>(held); }, copy);
    struct Watch {
        GBytes* bytes;
        bool* freed;
    };
    // The variant holds the only reference to `watched`, which notes its end.
    auto* watch = new Watch{bytes, freed};
    GBytes* watched = g_bytes_new_with_free_func(g_bytes_get_data(bytes, nullptr), g_bytes_get_size(bytes),
                                                 [](gpointer data) {
                                                     std::unique_ptr<Watch> watch(static_cast<Watch*>(data));
                                                     *watch->freed = true;
                                                     g_bytes_unref(watch->bytes);
                                                 },
                                                 watch);
    GVariant* arguments = g_variant_new_from_bytes(G_VARIANT_TYPE_VARDICT, watched, TRUE);
    g_bytes_unref(watched);
    return arguments;
}

TEST_F(PageCallTest, ThePageGetsTheArgumentsAndTheBackEndKeepsNone) {
    GtkWidget* window = gtk_offscreen_window_new();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view, "<!doctype html><title>calls</title>", "about:blank");
    ASSERT_TRUE(testing::run_main_loop_until([&] { return loaded; }, 60)) << "the page never loaded";

    const std::string text = "\"quoted\" \\ </script> \xe2\x80\x94 " + std::string(1024 * 1024, 'x');
    bool freed = false;
    bool called = false;
    bool failed = false;
    call_page_function(view, "document.title = text.slice(0, 23) + text.length;", watched_arguments(text, &freed), [&](const GError* error) {
        called = true;
        failed = error != nullptr;
    });
    ASSERT_TRUE(testing::run_main_loop_until([&] { return called; }, 60)) << "the call never completed";
    EXPECT_FALSE(failed);
    // The head as it is (23 characters, 25 bytes), and every character there: the dash is one.
    EXPECT_EQ(webkit_web_view_get_title(view), text.substr(0, 25) + std::to_string(text.size() - 2));
    EXPECT_TRUE(freed) << "the arguments were still held after the call";
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace quorvane
