#pragma once
// Running the window's loop in a test until a check holds, with one time limit for the whole wait.

#include <functional>

#include <gtk/gtk.h>

namespace quorvane::testing {

inline bool run_main_loop_until(const std::function<bool()>& done, int seconds) {
    struct Wait {
        const std::function<bool()>* done;
        bool timed_out = false;
    } wait{&done};
    guint timer = g_timeout_add_seconds(static_cast<guint>(seconds), [](gpointer data) -> gboolean {
        static_cast<Wait*>(data)->timed_out = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, &wait);
    guint poll = g_timeout_add(20, [](gpointer data) -> gboolean {
        if ((*static_cast<Wait*>(data)->done)()) gtk_main_quit();
        return G_SOURCE_CONTINUE;
    }, &wait);
    if (!done()) gtk_main();
    g_source_remove(poll);
    // A timer that fired has removed itself already.
    if (!wait.timed_out) g_source_remove(timer);
    return done();
}

}  // namespace quorvane::testing
