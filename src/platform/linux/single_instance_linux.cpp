#include "platform/single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <fmt/core.h>

#include "platform/fs.hpp"

namespace quorvane {

namespace {

constexpr std::string_view focus_request = "focus\n";
// The running instance's answer to a knock.
constexpr std::string_view acknowledgement = "ok\n";

bool fits_a_socket(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

// An address that reaches a socket file: its path, or, where that is too long for an address (a
// data folder deep in a tree), the same file through a descriptor of its folder,
// /proc/self/fd/{n}/{name}, which is short whatever the folder's path. The descriptor is kept
// with the address, open while the address is used.
struct SocketAddress {
    sockaddr_un address{};
    UniqueFd folder;
};

Result<SocketAddress> socket_address(const std::filesystem::path& socket_path) {
    SocketAddress made;
    made.address.sun_family = AF_UNIX;
    std::string text = socket_path.string();
    if (!fits_a_socket(text)) {
        const int folder = ::open(socket_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return fail_errno(errno);
        made.folder = UniqueFd(folder);
        text = fmt::format("/proc/self/fd/{}/{}", folder, socket_path.filename().string());
        if (!fits_a_socket(text)) return fail_errno(ENAMETOOLONG);
    }
    std::memcpy(made.address.sun_path, text.c_str(), text.size() + 1);
    return made;
}

// A private folder of ours: created 0700, and refused when someone else owns it.
Result<> private_folder(const std::filesystem::path& folder) {
    if (auto created = create_folders(folder); !created) return fail(created.error());
    auto owner = owner_of(folder);
    if (!owner) return fail(owner.error());
    if (*owner != ::getuid()) return fail_errno(EACCES);
    ::chmod(folder.c_str(), 0700);
    return {};
}

}  // namespace

InstancePlace choose_instance_place(const std::filesystem::path& run_folder) {
    return InstancePlace{run_folder / "instance.lock", run_folder / "instance.sock"};
}

KnockRequest parse_knock(std::string_view received) {
    if (received == focus_request) return KnockRequest::focus;
    if (focus_request.starts_with(received)) return KnockRequest::pending;
    return KnockRequest::invalid;
}

KnockRequest Knock::read() {
    char buffer[16];
    while (!m_ended && m_received.size() <= focus_request.size()) {
        ssize_t n = ::recv(m_connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_received.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            break;
        } else {
            m_ended = true;
        }
    }
    auto request = parse_knock(m_received);
    // A knock that went away before its request was whole says nothing more.
    return request == KnockRequest::pending && m_ended ? KnockRequest::invalid : request;
}

void Knock::acknowledge() const { [[maybe_unused]] auto n = ::send(m_connection.get(), acknowledgement.data(), acknowledgement.size(), MSG_DONTWAIT | MSG_NOSIGNAL); }

std::optional<Knock> InstanceLock::accept_knock() const {
    int client = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return std::nullopt;
    UniqueFd connection(client);
    // Only the same user may knock: the socket's folder is private, and the peer is checked too.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return std::nullopt;
    return Knock(std::move(connection));
}

Result<InstancePlace> instance_place(const std::filesystem::path& data_folder) {
    const auto run_folder = data_folder / "run";
    if (auto made = private_folder(run_folder); !made) return fail(made.error());
    return choose_instance_place(run_folder);
}

namespace {

Result<UniqueFd> listen_for_knocks(const std::filesystem::path& path) {
    // Holding the lock, any socket left there is stale: its owner is gone.
    ::unlink(path.c_str());
    auto address = socket_address(path);
    if (!address) return fail(address.error());
    int listener_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_fd < 0) return fail_errno(errno);
    UniqueFd listener(listener_fd);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address), sizeof address->address) != 0) return fail_errno(errno);
    ::chmod(path.c_str(), 0600);
    if (::listen(listener.get(), 8) != 0) return fail_errno(errno);
    return listener;
}

}  // namespace

Result<InstanceLock> take_instance_lock(const InstancePlace& place) {
    int lock_fd = ::open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return fail_errno(errno);
    UniqueFd lock(lock_fd);
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return fail_errno(errno);
    // The lock is what makes this the one instance; a socket that can't be set up only means a
    // later start can't bring this window forward.
    auto listener = listen_for_knocks(place.socket);
    return InstanceLock(std::move(lock), listener ? std::move(*listener) : UniqueFd());
}

namespace {

using Clock = std::chrono::steady_clock;

// Between looks at the lock: an ending instance lets go of it within moments.
constexpr auto lock_pause = std::chrono::milliseconds(50);

// One knock: asks the holder of the lock to bring its window forward and waits, until the
// deadline, for it to say it did. An instance that was killed never answers: its knock ends when
// its last thread does, or is refused once its socket is closed.
Result<> knock_once(const sockaddr_un& address, Clock::time_point deadline) {
    // Never blocking: a holder that takes no knocks fills its socket's queue, and a connect to a
    // full queue would wait for as long as the holder does.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail_errno(errno);
    UniqueFd connection(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail_errno(errno);
    // The holder may close its socket at any moment: that is an error here, never a SIGPIPE.
    const ssize_t sent = ::send(fd, focus_request.data(), focus_request.size(), MSG_NOSIGNAL);
    if (sent < 0) return fail_errno(errno);
    // A few bytes on a fresh local connection go whole; less means the holder is going.
    if (static_cast<std::size_t>(sent) != focus_request.size()) return fail("its socket took only part of the knock");
    std::string answer;
    while (answer.size() < acknowledgement.size()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail("its socket took the knock, and nothing answered");
        pollfd wait = {fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail_errno(errno);
        if (ready == 0) continue;
        char buffer[8];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, acknowledgement.size() - answer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_errno(errno);
        if (n == 0) return fail("its socket closed without answering the knock");
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer != acknowledgement) return fail("it answered the knock with something else");
    return {};
}

}  // namespace

Result<std::optional<InstanceLock>> take_lock_or_hand_over(const InstancePlace& place, std::chrono::milliseconds patience) {
    const auto give_up = Clock::now() + patience;
    auto address = socket_address(place.socket);
    // Why the holder was not reached: why no knock can be made, else the last knock's error.
    Error unanswered = address ? Error{} : address.error();
    for (;;) {
        auto lock = take_instance_lock(place);
        if (lock) return std::optional<InstanceLock>(std::move(*lock));
        if (lock.error().code != EWOULDBLOCK) return fail(lock.error());
        if (address) {
            auto knocked = knock_once(address->address, std::min(give_up, Clock::now() + knock_time_limit));
            if (knocked) return std::optional<InstanceLock>();
            unanswered = knocked.error();
        }
        if (Clock::now() >= give_up) return fail(Error{unanswered.message, EWOULDBLOCK});
        std::this_thread::sleep_for(lock_pause);
    }
}

}  // namespace quorvane
