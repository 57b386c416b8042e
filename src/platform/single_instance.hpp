#pragma once
// One running program per user and display. The first start holds a lock and listens on a local
// socket; a later start finds the lock taken, asks the first one (through the socket) to bring
// its window forward, and ends.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane {

class InstanceLock {
public:
    // The listening socket of the first instance: readable when a later start knocks. -1 when
    // it could not be set up (the lock is held all the same).
    int listener() const { return m_listener.get(); }

    // Accepts one knock and reads its request ("focus"); empty when the knock was not one.
    std::string accept_request() const;

private:
    friend Result<InstanceLock> take_instance_lock(const std::filesystem::path&, std::string_view);
    InstanceLock(UniqueFd lock, UniqueFd listener) : m_lock(std::move(lock)), m_listener(std::move(listener)) {}
    UniqueFd m_lock;
    UniqueFd m_listener;
};

// The folder the lock lives in: $XDG_RUNTIME_DIR/quorvane, else "run" in the data folder; created
// private, and refused when it belongs to another user.
Result<std::filesystem::path> instance_folder(const std::filesystem::path& data_folder);

// The lock's name for a display, short enough for a socket path.
std::string instance_name(std::string_view display);

// Takes the lock, or fails with EWOULDBLOCK when another instance holds it (any other error when
// the lock can't be looked at).
Result<InstanceLock> take_instance_lock(const std::filesystem::path& folder, std::string_view name);

// Asks the instance holding the lock to bring its window forward.
Result<> knock_on_instance(const std::filesystem::path& folder, std::string_view name);

}  // namespace quorvane
