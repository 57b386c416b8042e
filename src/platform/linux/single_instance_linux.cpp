#include "platform/single_instance.hpp"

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

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace quorvane {

namespace {

constexpr std::string_view focus_request = "focus\n";

// A first instance that is still starting may hold the lock before it listens.
constexpr int connect_attempts = 40;
constexpr auto connect_pause = std::chrono::milliseconds(50);

Result<sockaddr_un> socket_address(const std::filesystem::path& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socket_path.string();
    if (text.size() >= sizeof address.sun_path) return fail_errno(ENAMETOOLONG);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::filesystem::path socket_path(const std::filesystem::path& folder, std::string_view name) {
    return folder / fmt::format("{}.sock", name);
}

}  // namespace

std::string InstanceLock::accept_request() const {
    int client = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return {};
    UniqueFd connection(client);
    // Only the same user may knock: the socket's folder is private, and the peer is checked too.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return {};
    pollfd wait = {client, POLLIN, 0};
    if (::poll(&wait, 1, 1000) <= 0) return {};
    char buffer[32];
    ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) return {};
    std::string request(buffer, static_cast<std::size_t>(n));
    [[maybe_unused]] auto ack = ::write(client, "ok\n", 3);
    return request == focus_request ? std::string("focus") : std::string();
}

Result<std::filesystem::path> instance_folder(const std::filesystem::path& data_folder) {
    auto runtime = get_env("XDG_RUNTIME_DIR");
    std::filesystem::path folder =
        runtime && !runtime->empty() ? std::filesystem::path(*runtime) / "quorvane" : data_folder / "run";
    if (auto created = create_folders(folder); !created) return fail(created.error());
    auto owner = owner_of(folder);
    if (!owner) return fail(owner.error());
    if (*owner != ::getuid()) return fail_errno(EACCES);
    return folder;
}

std::string instance_name(std::string_view display) {
    // FNV-1a: any stable short name per display will do.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : display) hash = (hash ^ c) * 16777619u;
    return fmt::format("instance-{:08x}", hash);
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
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return fail_errno(errno);
    ::chmod(path.c_str(), 0600);
    if (::listen(listener.get(), 8) != 0) return fail_errno(errno);
    return listener;
}

}  // namespace

Result<InstanceLock> take_instance_lock(const std::filesystem::path& folder, std::string_view name) {
    int lock_fd = ::open((folder / fmt::format("{}.lock", name)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return fail_errno(errno);
    UniqueFd lock(lock_fd);
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return fail_errno(errno);
    // The lock is what makes this the one instance; a socket that can't be set up only means a
    // later start can't bring this window forward.
    auto listener = listen_for_knocks(socket_path(folder, name));
    return InstanceLock(std::move(lock), listener ? std::move(*listener) : UniqueFd());
}

Result<> knock_on_instance(const std::filesystem::path& folder, std::string_view name) {
    auto address = socket_address(socket_path(folder, name));
    if (!address) return fail(address.error());
    int error = 0;
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail_errno(errno);
        UniqueFd connection(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            if (auto sent = write_all(fd, focus_request); !sent) return sent;
            char ack[8];
            pollfd wait = {fd, POLLIN, 0};
            if (::poll(&wait, 1, 2000) > 0) [[maybe_unused]] auto n = ::read(fd, ack, sizeof ack);
            return {};
        }
        error = errno;
        std::this_thread::sleep_for(connect_pause);
    }
    return fail_errno(error);
}

}  // namespace quorvane
