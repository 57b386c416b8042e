#include "terminals/term_buf.hpp"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/unicode_text.hpp"

namespace quorvane {

TermBuf::TermBuf(std::size_t limit)
    : m_limit(limit),
      m_ring(std::make_unique_for_overwrite<char[]>(std::min(initial_capacity, limit))),
      m_capacity(std::min(initial_capacity, limit)) {}

void TermBuf::append(std::string_view chunk) {
    m_total += chunk.size();
    // Bytes older than the newest limit() of this very chunk would be dropped again at once.
    const std::size_t keep = std::min(chunk.size(), m_limit);
    if (keep == 0) return;
    chunk.remove_prefix(chunk.size() - keep);

    if (m_size + keep > m_limit) {
        const std::size_t drop = m_size + keep - m_limit;
        m_size -= drop;
        m_head += drop;
        if (m_head >= m_capacity) m_head -= m_capacity;
    }
    // An empty ring starts over at index 0, so a large chunk lands in one piece.
    if (m_size == 0) m_head = 0;
    // Dropping first means growth never copies bytes that are about to go.
    if (m_size + keep > m_capacity) grow(m_size + keep);

    std::size_t write = m_head + m_size;
    if (write >= m_capacity) write -= m_capacity;
    const std::size_t first = std::min(keep, m_capacity - write);
    std::memcpy(m_ring.get() + write, chunk.data(), first);
    std::memcpy(m_ring.get(), chunk.data() + first, keep - first);
    m_size += keep;
}

void TermBuf::grow(std::size_t needed) {
    // Doubling keeps the number of growth copies logarithmic in the limit.
    std::size_t capacity = std::max<std::size_t>(m_capacity, 1);
    while (capacity < needed) capacity = std::min(capacity * 2, m_limit);
    auto ring = std::make_unique_for_overwrite<char[]>(capacity);
    const auto pieces = tail(m_size);
    std::memcpy(ring.get(), pieces[0].data(), pieces[0].size());
    std::memcpy(ring.get() + pieces[0].size(), pieces[1].data(), pieces[1].size());
    m_ring = std::move(ring);
    m_capacity = capacity;
    m_head = 0;
}

std::array<std::string_view, 2> TermBuf::tail(std::size_t count) const {
    count = std::min(count, m_size);
    if (count == 0) return {};
    std::size_t begin = m_head + (m_size - count);
    if (begin >= m_capacity) begin -= m_capacity;
    const std::size_t first = std::min(count, m_capacity - begin);
    return {std::string_view(m_ring.get() + begin, first), std::string_view(m_ring.get(), count - first)};
}

namespace {

// Two pieces read as one byte sequence, the way the ring hands out a wrapped tail.
class Pieces {
public:
    explicit Pieces(std::array<std::string_view, 2> pieces) : m_pieces(pieces) {}

    std::size_t size() const { return m_pieces[0].size() + m_pieces[1].size(); }

    unsigned char operator[](std::size_t i) const {
        const std::size_t first = m_pieces[0].size();
        return static_cast<unsigned char>(i < first ? m_pieces[0][i] : m_pieces[1][i - first]);
    }

    // The bytes from begin up to end, still in (at most) two pieces.
    std::array<std::string_view, 2> sub(std::size_t begin, std::size_t end) const {
        const std::size_t first = m_pieces[0].size();
        const auto cut = [](std::string_view piece, std::size_t b, std::size_t e) {
            b = std::min(b, piece.size());
            e = std::min(e, piece.size());
            return piece.substr(b, e - b);
        };
        return {cut(m_pieces[0], begin, end), cut(m_pieces[1], begin - std::min(begin, first), end - std::min(end, first))};
    }

private:
    std::array<std::string_view, 2> m_pieces;
};

// How many bytes a sequence starting with this byte claims to have. Bytes that cannot start a
// sequence claim one, so they are never held back waiting for more.
std::size_t announced_length(unsigned char byte) {
    if (byte >= 0xC0 && byte <= 0xDF) return 2;
    if (byte >= 0xE0 && byte <= 0xEF) return 3;
    if (byte >= 0xF0 && byte <= 0xF7) return 4;
    return 1;
}

std::string as_text(std::array<std::string_view, 2> pieces) {
    // Most of what terminals print is ASCII (text and escape sequences), valid UTF-8 as it stands:
    // checked eight bytes at a time, it skips the decoder.
    if (is_ascii(pieces[0]) && is_ascii(pieces[1])) {
        std::string text;
        text.reserve(pieces[0].size() + pieces[1].size());
        text.append(pieces[0]).append(pieces[1]);
        return text;
    }
    if (pieces[1].empty()) return valid_utf8(pieces[0]);
    // A character may straddle the wrap, so the decoder sees the bytes in one piece.
    std::string joined;
    joined.reserve(pieces[0].size() + pieces[1].size());
    joined.append(pieces[0]).append(pieces[1]);
    return valid_utf8(joined);
}

}  // namespace

OutputSlice read_since(const TermBuf& buffer, std::uint64_t since) {
    const std::uint64_t start = buffer.start();
    const std::uint64_t total = buffer.total();
    const bool reset = since < start || since > total;
    const std::uint64_t from = reset ? start : since;
    const Pieces bytes(buffer.tail(static_cast<std::size_t>(total - from)));
    const std::size_t length = bytes.size();

    // After a reset the slice may begin inside a character whose start was dropped; its tail
    // would only show as replacement characters.
    std::size_t skipped = 0;
    if (reset) {
        while (skipped < length && is_utf8_continuation(bytes[skipped])) ++skipped;
    }

    // A character whose last bytes have not been read yet waits for the next call instead of
    // turning into a replacement character now.
    std::size_t kept_end = length;
    const std::size_t look = std::min<std::size_t>(3, length - skipped);
    for (std::size_t k = 1; k <= look; ++k) {
        const unsigned char byte = bytes[length - k];
        if (is_utf8_continuation(byte)) continue;
        if (k < announced_length(byte)) kept_end = length - k;
        break;
    }

    return OutputSlice{
        .data = as_text(bytes.sub(skipped, kept_end)),
        .end = from + kept_end,
        .reset = reset,
    };
}

nlohmann::ordered_json to_json(const OutputSlice& slice) {
    nlohmann::ordered_json json;
    json["data"] = slice.data;
    json["end"] = slice.end;
    json["reset"] = slice.reset;
    return json;
}

}  // namespace quorvane
