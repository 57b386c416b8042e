#include "base/unicode_text.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace quorvane {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// ICU counts in int32_t; the texts here (names, paths, patterns) are far shorter, and a longer
// one is cut to what ICU can index rather than overflowing the count.
std::int32_t icu_length(std::string_view text) {
    return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
}

// Walks the code points; an ill-formed sequence is one U+FFFD for its maximal subpart.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
    const char* bytes = text.data();
    const std::int32_t length = icu_length(text);
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        visit(c < 0 ? replacement_character : static_cast<char32_t>(c));
    }
}

}  // namespace

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)); }

std::string_view trim_white_space(std::string_view text) {
    const char* bytes = text.data();
    const std::int32_t length = icu_length(text);
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // An ill-formed sequence comes back negative, which is no white space: trimming stops.
        if (!u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (!u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string lower_case_full(std::string_view text) {
    std::u16string utf16;
    for_each_code_point(text, [&](char32_t c) {
        if (c > 0xFFFF) {
            utf16 += static_cast<char16_t>(U16_LEAD(c));
            utf16 += static_cast<char16_t>(U16_TRAIL(c));
        } else {
            utf16 += static_cast<char16_t>(c);
        }
    });
    // Full lower-casing can lengthen a text (U+0130 becomes two code units), never past 3 times.
    std::u16string lower(utf16.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), utf16.data(),
                                       static_cast<std::int32_t>(utf16.size()), "", &status);
    if (U_FAILURE(status)) return valid_utf8(text);
    lower.resize(static_cast<std::size_t>(length));

    std::string out;
    out.reserve(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U16_NEXT(lower.data(), i, length, c);
        append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
}

std::string valid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for_each_code_point(bytes, [&](char32_t c) { append_utf8(text, c); });
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view bytes) {
    const char* data = bytes.data();
    const std::int32_t length = icu_length(bytes);
    if (static_cast<std::size_t>(length) != bytes.size()) return false;
    for (std::int32_t i = 0; i < length;) {
        // ASCII, by far the most common, needs no decoding: it is passed over eight bytes at a
        // time while no byte has its high bit set.
        std::uint64_t word = 0;
        if (i + 8 <= length && (std::memcpy(&word, data + i, 8), (word & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(data[i]) < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> points;
    points.reserve(text.size());
    for_each_code_point(text, [&](char32_t c) { points.push_back(c); });
    return points;
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
    // A code point is at most four bytes: looking at no more keeps ICU's int32_t indexes small
    // whatever the length of the text.
    const std::string_view rest = text.substr(at, U8_MAX_LENGTH);
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(rest.data(), i, static_cast<std::int32_t>(rest.size()), c);
    at += static_cast<std::size_t>(i);
    return c < 0 ? replacement_character : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t code_point) {
    // Every code point here is a scalar value (ill-formed input became U+FFFD), so the
    // unchecked form cannot go wrong.
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(code_point));
    out.append(buffer, static_cast<std::size_t>(length));
}

std::size_t ascii_prefix(std::string_view bytes) {
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if (word & 0x8080808080808080ull) break;
    }
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
    return at;
}

bool is_ascii(std::string_view bytes) { return ascii_prefix(bytes) == bytes.size(); }

bool crosses_as_it_is(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        // A byte beyond ASCII, or a zero byte.
        if ((word | ((word - ones) & ~word)) & high_bits) return false;
    }
    for (; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == 0 || byte >= 0x80) return false;
    }
    return true;
}

namespace {

void append_u_escape(std::string& out, std::uint32_t unit) {
    constexpr char hex_digits[] = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', hex_digits[(unit >> 12) & 0xf], hex_digits[(unit >> 8) & 0xf], hex_digits[(unit >> 4) & 0xf],
                            hex_digits[unit & 0xf]};
    out.append(escape, sizeof escape);
}

}  // namespace

void append_json_u_escape(std::string& out, char32_t code_point) {
    if (code_point < 0x10000) return append_u_escape(out, code_point);
    const std::uint32_t offset = code_point - 0x10000;
    append_u_escape(out, 0xd800 + (offset >> 10));
    append_u_escape(out, 0xdc00 + (offset & 0x3ff));
}

}  // namespace quorvane
