#include "shell/knock_listener.hpp"

#include <glib-unix.h>

namespace quorvane {

namespace {

// A knock says its few bytes at once; one that has not after knock_time_limit is given up, and
// no more than this many wait at a time, so that no caller can take up the window's descriptors.
constexpr std::size_t max_waiting_knocks = 8;

}  // namespace

struct KnockListener::Waiting {
    KnockListener* listener;
    Knock knock;
    guint watch = 0;
    guint timer = 0;
};

KnockListener::KnockListener(const InstanceLock& lock, std::function<void()> on_focus)
    : m_lock(lock), m_on_focus(std::move(on_focus)) {
    if (m_lock.listener() >= 0) m_listener_watch = g_unix_fd_add(m_lock.listener(), G_IO_IN, on_listener, this);
}

KnockListener::~KnockListener() {
    if (m_listener_watch != 0) g_source_remove(m_listener_watch);
    while (!m_knocks.empty()) drop(m_knocks.begin()->first);
}

gboolean KnockListener::on_listener(gint, GIOCondition, gpointer self) {
    auto* listener = static_cast<KnockListener*>(self);
    while (auto knock = listener->m_lock.accept_knock()) {
        if (listener->m_knocks.size() >= max_waiting_knocks) continue;  // closed as it goes out of scope
        const int fd = knock->fd();
        auto waiting = std::make_unique<Waiting>(Waiting{listener, std::move(*knock)});
        waiting->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_knock, waiting.get());
        waiting->timer = g_timeout_add(static_cast<guint>(knock_time_limit.count()), on_knock_timeout, waiting.get());
        listener->m_knocks.emplace(fd, std::move(waiting));
        // Its request may be there already.
        on_knock(fd, G_IO_IN, listener->m_knocks.at(fd).get());
    }
    return G_SOURCE_CONTINUE;
}

gboolean KnockListener::on_knock(gint fd, GIOCondition, gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    KnockListener* listener = waiting->listener;
    const KnockRequest request = waiting->knock.read();
    if (request == KnockRequest::pending) return G_SOURCE_CONTINUE;
    if (request == KnockRequest::focus) waiting->knock.acknowledge();
    listener->drop(fd);
    if (request == KnockRequest::focus) listener->m_on_focus();
    // The source was removed with the knock.
    return G_SOURCE_CONTINUE;
}

gboolean KnockListener::on_knock_timeout(gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    waiting->timer = 0;
    waiting->listener->drop(waiting->knock.fd());
    return G_SOURCE_REMOVE;
}

void KnockListener::drop(int fd) {
    auto found = m_knocks.find(fd);
    if (found == m_knocks.end()) return;
    if (found->second->watch != 0) g_source_remove(found->second->watch);
    if (found->second->timer != 0) g_source_remove(found->second->timer);
    m_knocks.erase(found);
}

}  // namespace quorvane
