#pragma once
// The running instance's side of a later start's knock, on the window's loop: knocks are taken
// as they come and their requests read as they arrive, so that no caller, however slow or
// silent, ever holds the window.

#include <functional>
#include <map>
#include <memory>

#include <glib.h>

#include "platform/single_instance.hpp"

namespace quorvane {

class KnockListener {
public:
    // Listens on the lock's socket (nothing when it has none) and calls `on_focus` on the
    // window's thread for each knock that asks for the window.
    KnockListener(const InstanceLock& lock, std::function<void()> on_focus);
    ~KnockListener();
    KnockListener(const KnockListener&) = delete;
    KnockListener& operator=(const KnockListener&) = delete;

    // Knocks whose request has not arrived yet.
    std::size_t pending() const { return m_knocks.size(); }

private:
    struct Waiting;
    static gboolean on_listener(gint, GIOCondition, gpointer self);
    static gboolean on_knock(gint, GIOCondition, gpointer waiting);
    static gboolean on_knock_timeout(gpointer waiting);
    void drop(int fd);

    const InstanceLock& m_lock;
    std::function<void()> m_on_focus;
    guint m_listener_watch = 0;
    std::map<int, std::unique_ptr<Waiting>> m_knocks;
};

}  // namespace quorvane
