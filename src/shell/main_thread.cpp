/*
 * Each piece of work is moved into a heap-held std::function that GLib keeps with an idle or
 * timeout source on the default context. run_once calls it once and removes the source, and
 * delete_work frees it when GLib destroys the source.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace quorvane {

namespace {

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main_thread(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), delete_work);
}

void run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> work) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, new std::function<void()>(std::move(work)),
                       delete_work);
}

// Only the thread that has acquired the default context, normally the one running its main loop,
// owns it.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace quorvane
