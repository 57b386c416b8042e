#include "files/text_encoding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/core.h>

#include "base/unicode_text.hpp"

namespace quorvane {

namespace {

constexpr char32_t replacement_character = 0xFFFD;
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16le_mark = "\xFF\xFE";
constexpr std::string_view utf16be_mark = "\xFE\xFF";

// The characters of the bytes 0x80 to 0x9F in Windows-1252, as the WHATWG index has them. The
// five bytes the code page leaves undefined stand for the C1 controls of the same value, so
// every byte has a character and every such file comes back byte for byte.
constexpr std::array<char16_t, 32> windows1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

unsigned char byte_at(std::string_view bytes, std::size_t index) { return static_cast<unsigned char>(bytes[index]); }

char32_t windows1252_character(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return windows1252_high[byte - 0x80];
    return byte;
}

std::string windows1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char byte : bytes) append_utf8(out, windows1252_character(static_cast<unsigned char>(byte)));
    return out;
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The 16-bit units of UTF-16 bytes; a last odd byte is not part of any unit.
class Utf16Units {
public:
    Utf16Units(std::string_view bytes, Encoding encoding) : m_bytes(bytes), m_big_endian(encoding == Encoding::utf16be) {}

    std::size_t size() const { return m_bytes.size() / 2; }
    char16_t operator[](std::size_t index) const {
        const unsigned first = byte_at(m_bytes, 2 * index), second = byte_at(m_bytes, 2 * index + 1);
        return static_cast<char16_t>(m_big_endian ? (first << 8) | second : (second << 8) | first);
    }

private:
    std::string_view m_bytes;
    bool m_big_endian;
};

std::string utf16_to_utf8(const Utf16Units& units) {
    std::string out;
    out.reserve(units.size() * 3 / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            // The unit after an unpaired high surrogate is decoded on its own in the next round.
            append_utf8(out, replacement_character);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

bool utf16_is_well_formed(const Utf16Units& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (is_low_surrogate(unit)) return false;
        if (is_high_surrogate(unit)) {
            if (i + 1 >= units.size() || !is_low_surrogate(units[i + 1])) return false;
            ++i;
        }
    }
    return true;
}

std::string_view mark_of(Encoding encoding) {
    switch (encoding) {
        case Encoding::utf8: return utf8_mark;
        case Encoding::utf16le: return utf16le_mark;
        case Encoding::utf16be: return utf16be_mark;
        case Encoding::windows1252: return {};
    }
    return {};
}

// The bytes after the byte-order mark, when the format says there is one.
std::string_view without_mark(std::string_view bytes, DetectedEncoding detected) {
    if (!detected.bom) return bytes;
    return bytes.substr(std::min(bytes.size(), mark_of(detected.encoding).size()));
}

// Turns every CR LF and every lone CR into LF, in place, and answers the line end that
// dominates: LF only when lone LFs outnumber CR LF pairs, so ties and CR-only files keep CR LF.
Eol normalise_line_ends(std::string& text) {
    // Up to the first CR nothing changes, and most files have none: then one LF decides, and
    // counting them all took half the time of opening a large file.
    const std::size_t first_cr = std::min(text.find('\r'), text.size());
    if (first_cr == text.size()) return text.find('\n') == std::string::npos ? Eol::crlf : Eol::lf;
    std::size_t pairs = 0, out = first_cr;
    std::size_t line_feeds = static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first_cr), '\n'));
    for (std::size_t i = first_cr; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++pairs;
                ++line_feeds;
                ++i;
            }
            text[out++] = '\n';
        } else {
            if (c == '\n') ++line_feeds;
            text[out++] = c;
        }
    }
    text.resize(out);
    return line_feeds - pairs > pairs ? Eol::lf : Eol::crlf;
}

std::string with_line_ends(std::string_view text, Eol eol) {
    if (eol == Eol::lf) return std::string(text);
    std::string out;
    out.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void append_utf16_unit(std::string& out, char16_t unit, Encoding encoding) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    if (encoding == Encoding::utf16be) {
        out += high;
        out += low;
    } else {
        out += low;
        out += high;
    }
}

std::string utf8_to_utf16(std::string_view text, Encoding encoding) {
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next_code_point(text, at);
        if (c >= 0x10000) {
            append_utf16_unit(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), encoding);
            append_utf16_unit(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)), encoding);
        } else {
            append_utf16_unit(out, static_cast<char16_t>(c), encoding);
        }
    }
    return out;
}

std::optional<unsigned char> windows1252_byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    for (std::size_t i = 0; i < windows1252_high.size(); ++i) {
        if (windows1252_high[i] == c) return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

Result<std::string> utf8_to_windows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next_code_point(text, at);
        const auto byte = windows1252_byte(c);
        if (!byte) {
            std::string character;
            append_utf8(character, c);
            return fail(fmt::format("The character \"{}\" can't be saved in Windows-1252 (the file's encoding).", character));
        }
        out += static_cast<char>(*byte);
    }
    return out;
}

}  // namespace

std::optional<DetectedEncoding> detect_text_encoding(std::string_view bytes) {
    // The UTF-8 mark is looked for first, so that it is never taken for anything else.
    if (bytes.starts_with(utf8_mark)) return DetectedEncoding{Encoding::utf8, true};
    if (bytes.starts_with(utf16le_mark)) return DetectedEncoding{Encoding::utf16le, true};
    if (bytes.starts_with(utf16be_mark)) return DetectedEncoding{Encoding::utf16be, true};
    bool zero_at_even = false, zero_at_odd = false;
    const std::size_t window = std::min(bytes.size(), detection_window);
    for (std::size_t i = 0; i < window; ++i) {
        if (bytes[i] != '\0') continue;
        (i % 2 == 0 ? zero_at_even : zero_at_odd) = true;
    }
    if (zero_at_even && zero_at_odd) return std::nullopt;
    // ASCII in UTF-16 has its zero byte after the character in little-endian order, before it
    // in big-endian order.
    if (zero_at_odd) return DetectedEncoding{Encoding::utf16le, false};
    if (zero_at_even) return DetectedEncoding{Encoding::utf16be, false};
    return DetectedEncoding{Encoding::utf8, false};
}

bool decodes_losslessly(std::string_view bytes, DetectedEncoding detected) {
    const std::string_view content = without_mark(bytes, detected);
    switch (detected.encoding) {
        case Encoding::utf16le:
        case Encoding::utf16be: return content.size() % 2 == 0 && utf16_is_well_formed(Utf16Units(content, detected.encoding));
        case Encoding::utf8:
            // Without a mark, what is not UTF-8 is read as Windows-1252, which has a character
            // for every byte.
            return !detected.bom || is_valid_utf8(content);
        case Encoding::windows1252: return true;
    }
    return true;
}

DecodedText decode_text(std::string_view bytes, DetectedEncoding detected) {
    const std::string_view content = without_mark(bytes, detected);
    DecodedText decoded;
    decoded.format.encoding = detected.encoding;
    decoded.format.bom = detected.bom;
    switch (detected.encoding) {
        case Encoding::utf16le:
        case Encoding::utf16be: decoded.text = utf16_to_utf8(Utf16Units(content, detected.encoding)); break;
        case Encoding::utf8:
            if (is_valid_utf8(content)) {
                decoded.text = std::string(content);
            } else if (detected.bom) {
                // The mark says UTF-8, so the damaged parts are shown as damaged.
                decoded.text = valid_utf8(content);
            } else {
                // Without a mark, text that is not UTF-8 throughout is most likely a legacy
                // Western file; reading it byte by byte keeps every byte.
                decoded.text = windows1252_to_utf8(content);
                decoded.format.encoding = Encoding::windows1252;
            }
            break;
        case Encoding::windows1252:
            decoded.text = windows1252_to_utf8(content);
            decoded.format.bom = false;
            break;
    }
    decoded.format.eol = normalise_line_ends(decoded.text);
    return decoded;
}

DecodedText decode_text(std::string&& bytes, DetectedEncoding detected) {
    if (detected.encoding != Encoding::utf8 || detected.bom || !is_valid_utf8(bytes)) return decode_text(std::string_view(bytes), detected);
    DecodedText decoded;
    decoded.format.encoding = Encoding::utf8;
    decoded.format.bom = false;
    decoded.text = std::move(bytes);
    decoded.format.eol = normalise_line_ends(decoded.text);
    return decoded;
}

Result<std::string> encode_text(std::string_view text, const TextFormat& format) {
    std::string lines = with_line_ends(text, format.eol);
    switch (format.encoding) {
        case Encoding::utf8:
            if (format.bom) lines.insert(0, utf8_mark);
            return lines;
        case Encoding::utf16le:
        case Encoding::utf16be: {
            std::string out = format.bom ? std::string(mark_of(format.encoding)) : std::string();
            out += utf8_to_utf16(lines, format.encoding);
            return out;
        }
        // Windows-1252 has no byte-order mark, whatever the format says.
        case Encoding::windows1252: return utf8_to_windows1252(lines);
    }
    return lines;
}

bool encodes_as_is(const TextFormat& format) { return format.encoding == Encoding::utf8 && !format.bom && format.eol == Eol::lf; }

std::string_view encoding_name(Encoding encoding) {
    switch (encoding) {
        case Encoding::utf8: return "utf8";
        case Encoding::utf16le: return "utf16le";
        case Encoding::utf16be: return "utf16be";
        case Encoding::windows1252: return "windows1252";
    }
    return "utf8";
}

std::optional<Encoding> encoding_from_name(std::string_view name) {
    for (Encoding encoding : {Encoding::utf8, Encoding::utf16le, Encoding::utf16be, Encoding::windows1252}) {
        if (encoding_name(encoding) == name) return encoding;
    }
    return std::nullopt;
}

std::string_view eol_name(Eol eol) { return eol == Eol::crlf ? "crlf" : "lf"; }

std::optional<Eol> eol_from_name(std::string_view name) {
    if (name == "crlf") return Eol::crlf;
    if (name == "lf") return Eol::lf;
    return std::nullopt;
}

}  // namespace quorvane
