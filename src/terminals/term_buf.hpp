#pragma once
// A terminal's output as the views see it: the newest bytes it printed, addressed by absolute
// offsets counted from the terminal's start, so that a view can ask for "everything after what
// I have already shown" and a data event can say where it ends.
//
// TermBuf is not thread-safe: the reader and the commands share it under the terminal's lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvane {

class TermBuf {
public:
    // A terminal keeps 1 MiB: enough scroll-back to redraw a view that was hidden for a while,
    // small enough that dozens of open terminals cost little.
    static constexpr std::size_t default_limit = 1024 * 1024;

    // Most terminals print a few screens, so the ring starts at 64 KiB (one read's worth) and
    // grows towards the limit only when the output does.
    static constexpr std::size_t initial_capacity = 64 * 1024;

    explicit TermBuf(std::size_t limit = default_limit);

    // Counts every byte of the chunk and keeps the newest limit() bytes; the oldest give way to
    // exactly as many as the chunk brings beyond the limit.
    void append(std::string_view chunk);

    // The most bytes kept; fixed at creation.
    std::size_t limit() const { return m_limit; }
    // Bytes ever appended: the offset just after the newest byte.
    std::uint64_t total() const { return m_total; }
    // Bytes kept now.
    std::size_t size() const { return m_size; }
    // The offset of the oldest byte kept.
    std::uint64_t start() const { return m_total - m_size; }
    // Bytes the ring can hold before it has to grow; never more than limit().
    std::size_t capacity() const { return m_capacity; }

    // The newest count bytes (count at most size()), oldest first, in two pieces: the second is
    // empty unless they wrap around the end of the ring.
    std::array<std::string_view, 2> tail(std::size_t count) const;

    // The offset up to which output has been handed to the attached view.
    std::uint64_t sent() const { return m_sent; }
    void set_sent(std::uint64_t offset) { m_sent = offset; }

    // Whether the detached view has already been told that output arrived.
    bool activity() const { return m_activity; }
    void set_activity(bool reported) { m_activity = reported; }

private:
    void grow(std::size_t needed);

    std::size_t m_limit;
    std::unique_ptr<char[]> m_ring;
    std::size_t m_capacity = 0;
    std::size_t m_head = 0;  // index of the oldest kept byte
    std::size_t m_size = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_sent = 0;
    bool m_activity = false;
};

// What a view receives: text it can write as is, and the offset to ask from next time.
struct OutputSlice {
    std::string data;       // valid UTF-8; each ill-formed sequence is U+FFFD
    std::uint64_t end = 0;  // the offset just after the last byte taken into data
    bool reset = false;     // the offset asked for is no longer (or never was) kept: start afresh
    bool operator==(const OutputSlice&) const = default;
};

// The kept output after since, as text. An offset outside the kept range answers everything kept,
// marked as a reset, without the tail of a character whose start was dropped. A character still
// incomplete at the end is held back: end stops before it, so the next call starts with it.
OutputSlice read_since(const TermBuf& buffer, std::uint64_t since);

// {"data", "end", "reset"}, in that order.
nlohmann::ordered_json to_json(const OutputSlice& slice);

}  // namespace quorvane
