#pragma once
// The editor's text codec: file bytes to text with LF line ends plus the format they were stored
// in, and text back to bytes in that same format. Pure functions on bytes held in memory; the
// file access is the caller's.

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quorvane {

enum class Encoding { utf8, utf16le, utf16be, windows1252 };

// The line end written on save.
enum class Eol { crlf, lf };

// How a file is stored, so that a save writes it back the way it was found.
struct TextFormat {
    Encoding encoding = Encoding::utf8;
    bool bom = false;  // the file begins with the byte-order mark of its encoding
    Eol eol = Eol::crlf;

    bool operator==(const TextFormat&) const = default;
};

// What the first bytes of a file suggest. A UTF-8 guess without a mark is only a candidate:
// decode_text falls back to Windows-1252 when the whole file is not UTF-8.
struct DetectedEncoding {
    Encoding encoding = Encoding::utf8;
    bool bom = false;

    bool operator==(const DetectedEncoding&) const = default;
};

// At most this many leading bytes are searched for zero bytes: enough to tell binary data and
// UTF-16 without a mark apart from text, without reading a large file twice.
inline constexpr std::size_t detection_window = 512;

// The encoding of a file's bytes, or no value when they look binary (zero bytes at both even
// and odd offsets within the detection window).
std::optional<DetectedEncoding> detect_text_encoding(std::string_view bytes);

// Whether decoding the bytes as detected loses nothing but their line-end style: no byte is
// dropped (a last odd byte of UTF-16) and none is replaced by U+FFFD (an unpaired surrogate,
// invalid UTF-8 after a UTF-8 mark). A file that fails this would be changed by a mere save, so
// it is offered as binary rather than opened.
bool decodes_losslessly(std::string_view bytes, DetectedEncoding detected);

struct DecodedText {
    std::string text;  // UTF-8, LF line ends only
    TextFormat format;
};

// The text of a file and its complete format. It cannot fail: what does not decode becomes
// U+FFFD, and UTF-8 without a mark that is not valid throughout is read as Windows-1252.
DecodedText decode_text(std::string_view bytes, DetectedEncoding detected);

// The same, taking the bytes over: a file in UTF-8 without a mark, the usual case, then becomes
// its own text instead of a copy of it, one copy fewer of a large document in memory.
DecodedText decode_text(std::string&& bytes, DetectedEncoding detected);

// The bytes to write for a UTF-8 text, or the message naming the first character that
// Windows-1252 has no byte for.
Result<std::string> encode_text(std::string_view text, const TextFormat& format);

// Whether the bytes of a text in this format are the text itself (UTF-8 without a mark, LF line
// ends): such a text is written as it stands, with no encoded copy of a large document.
bool encodes_as_is(const TextFormat& format);

// The names the formats travel under in JSON: "utf8", "utf16le", "utf16be", "windows1252";
// "crlf", "lf".
std::string_view encoding_name(Encoding encoding);
std::optional<Encoding> encoding_from_name(std::string_view name);
std::string_view eol_name(Eol eol);
std::optional<Eol> eol_from_name(std::string_view name);

}  // namespace quorvane
