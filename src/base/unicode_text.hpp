#pragma once
// The Unicode text rules the program applies to names, patterns and paths, one implementation
// (ICU) for all of them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without Unicode White_Space at either end. Trimming stops at bytes that are not UTF-8.
std::string_view trim_white_space(std::string_view text);

// The full Unicode lower-case form (U+0130 becomes "i" and a combining dot; a final capital
// sigma becomes "ς"), the form in which names and exclude patterns are compared.
std::string lower_case_full(std::string_view text);

// Bytes as text: every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal subpart.
// A name on disk need not be UTF-8; what the user is shown must be.
std::string valid_utf8(std::string_view bytes);

// Whether two texts are equal when ASCII letters are compared without case (and nothing else is):
// the rule for file names Windows reserves and for the name of PowerShell's program.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether a byte continues a UTF-8 sequence (10xxxxxx) rather than starting one.
constexpr bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes from the start are ASCII (below 0x80), eight bytes at a time.
std::size_t ascii_prefix(std::string_view bytes);

// Whether every byte is ASCII.
bool is_ascii(std::string_view bytes);

// Whether a text can cross into the page as it is, as a string argument: ASCII (one byte a
// character all the way into the page) and no NUL (the argument ends at one). Eight bytes at a time.
bool crosses_as_it_is(std::string_view text);

// Whether bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// The code points of a text; ill-formed sequences come out as U+FFFD.
std::vector<char32_t> code_points(std::string_view text);

// The code point that begins at byte at of a text (at < text.size()), with at moved past it;
// an ill-formed sequence is one U+FFFD for its maximal subpart, as everywhere above.
char32_t next_code_point(std::string_view text, std::size_t& at);

// Appends a Unicode scalar value in UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Appends a code point as JSON's \u escape ("\u00e9"), one beyond U+FFFF as its surrogate pair.
void append_json_u_escape(std::string& out, char32_t code_point);

}  // namespace quorvane
