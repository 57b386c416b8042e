#pragma once
// One running program per data folder. The first start holds a lock in the data folder and
// listens on a local socket; a later start, from whatever display, finds the lock taken, asks the
// first one (through the socket) to bring its window forward, and ends once it answers.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane {

// Where a data folder's lock and socket are.
struct InstancePlace {
    std::filesystem::path lock;
    std::filesystem::path socket;
    bool operator==(const InstancePlace&) const = default;
};

// The lock and socket of a data folder whose private folder "run" is `run_folder`: both in it,
// whatever the length of its path (a socket whose path is too long for an address is reached
// through a descriptor of its folder), so that every start meets there, whatever its
// environment. Pure.
InstancePlace choose_instance_place(const std::filesystem::path& run_folder);

// How long the running instance waits for a knock to say its request before dropping it; a
// knocking start waits no longer than this for the answer, as nothing more would come.
inline constexpr std::chrono::milliseconds knock_time_limit{2000};

// What a knock said so far: "focus" and the line's end make the one request there is.
enum class KnockRequest { pending, focus, invalid };
KnockRequest parse_knock(std::string_view received);

// One later start knocking: its request is read as it arrives, never waited for.
class Knock {
public:
    int fd() const { return m_connection.get(); }

    // Reads what has arrived without waiting; pending until the request is whole.
    KnockRequest read();

    // Tells the knocking start that it was heard, without waiting either.
    void acknowledge() const;

private:
    friend class InstanceLock;
    explicit Knock(UniqueFd connection) : m_connection(std::move(connection)) {}
    UniqueFd m_connection;
    std::string m_received;
    bool m_ended = false;
};

class InstanceLock {
public:
    // The listening socket of the first instance: readable when a later start knocks. -1 when
    // it could not be set up (the lock is held all the same).
    int listener() const { return m_listener.get(); }

    // Takes one waiting knock without waiting for it to say anything; none when no knock waits
    // or the caller is another user.
    std::optional<Knock> accept_knock() const;

private:
    friend Result<InstanceLock> take_instance_lock(const InstancePlace&);
    InstanceLock(UniqueFd lock, UniqueFd listener) : m_lock(std::move(lock)), m_listener(std::move(listener)) {}
    UniqueFd m_lock;
    UniqueFd m_listener;
};

// The place of a data folder's lock: its folder "run" is created private (and refused when it
// belongs to another user).
Result<InstancePlace> instance_place(const std::filesystem::path& data_folder);

// Takes the lock, or fails with EWOULDBLOCK when another instance holds it (any other error when
// the lock can't be looked at).
Result<InstanceLock> take_instance_lock(const InstancePlace& place);

// What a start does about the lock: takes it and is the instance (the lock), or, while another
// holds it, knocks until that one answers that it brought its window forward (none). A holder
// that does not answer is an instance that is ending (killed, its last threads still going) or
// still starting: the lock is looked at again and again, for up to `patience`. Fails with
// EWOULDBLOCK and the last knock's error when neither happened by then, and with any other
// error when the lock can't be looked at.
Result<std::optional<InstanceLock>> take_lock_or_hand_over(const InstancePlace& place, std::chrono::milliseconds patience);

}  // namespace quorvane
