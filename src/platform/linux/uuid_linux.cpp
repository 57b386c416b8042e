#include "platform/uuid.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/linux/syscall_helpers.hpp"

namespace quorvane {

using linux_calls::retry;

namespace {

// Names made from guessable bytes would be worse than stopping, so a caller that gets false
// here ends the program.
bool read_urandom(std::uint8_t* out, std::size_t size) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = retry([&] { return ::read(fd, out + filled, size - filled); });
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return filled == size;
}

// Sixteen bytes from the kernel's generator in one call: temporary names are made once per
// copied file, so this runs thousands of times in a large copy.
std::array<std::uint8_t, 16> random_bytes() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = retry([&] { return ::getrandom(bytes.data() + filled, bytes.size() - filled, 0); });
        if (n < 0) {
            // A sandbox may refuse the call; the kernel's device gives the same bytes.
            if (!read_urandom(bytes.data() + filled, bytes.size() - filled)) std::abort();
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    // Version 4 (random), variant 1 (RFC 4122).
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return bytes;
}

std::string hex(const std::array<std::uint8_t, 16>& bytes, bool hyphens) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace

std::string new_uuid() { return hex(random_bytes(), true); }

std::string new_uuid_hex() { return hex(random_bytes(), false); }

}  // namespace quorvane
