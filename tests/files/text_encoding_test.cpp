/*
 * Tests the detection, decoding, losslessness check, encoding and naming of text file formats,
 * turning each result into a string so that a case is one comparison. Detection looks at byte
 * order marks first, then at zero bytes in the first 512 bytes to choose UTF-16 or binary, then at
 * UTF-8 validity, with Windows-1252 taken for a file that is not valid UTF-8. Decoding yields
 * UTF-8 text with LF line ends, and the line end that was in use is kept in the format. The
 * round-trip test checks that decoding and then encoding with the detected format gives back the
 * original bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/text_encoding.hpp"

namespace quorvane {
namespace {

using namespace std::string_literals;

// Gives the encoding name, "+bom" if there is a mark, then the line end name, e.g. "utf16le+bom
// crlf".
std::string describe(const TextFormat& format) {
    return std::string(encoding_name(format.encoding)) + (format.bom ? "+bom " : " ") + std::string(eol_name(format.eol));
}

// Upper-case two-digit hex, space separated, so that mismatches are readable: "A\n" gives "41 0A".
std::string hex(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        constexpr const char* digits = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

// What opening the bytes gives: "binary", or the format and the text.
std::string opened(std::string_view bytes) {
    auto detected = detect_text_encoding(bytes);
    if (!detected) return "binary";
    auto decoded = decode_text(bytes, *detected);
    return describe(decoded.format) + " [" + hex(decoded.text) + "]";
}

// Fills size bytes with 'a' and puts zeros at the given offsets, each of which must be below size.
std::string with_zero_at(std::size_t size, std::initializer_list<std::size_t> zeros) {
    std::string bytes(size, 'a');
    for (auto at : zeros) bytes[at] = '\0';
    return bytes;
}

// "a" in UTF-16 BE, units times, with the unit at index zero_unit being U+0000: its second,
// odd-offset zero byte lies beyond the window when the index is 256 or more.
std::string utf16be_a_with_zero_unit(std::size_t units, std::size_t zero_unit) {
    std::string bytes;
    // Unit i takes bytes 2i and 2i+1; with 300 units and zero_unit 256 the zero unit is bytes 512
    // and 513, past the first 512.
    for (std::size_t i = 0; i < units; ++i) bytes += i == zero_unit ? "\0\0"s : "\0a"s;
    return bytes;
}

TEST(TextEncodingDecode, DetectsAndDecodes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // With no line ends, CR LF is the default; the zero window ends after byte 511, so zeros at 0
    // and 511 give binary while one at 512 is ignored. Zeros only at even offsets mean UTF-16 BE,
    // only at odd ones UTF-16 LE. Invalid UTF-8 without a mark is read as Windows-1252 as a whole,
    // e.g. C3 A9 FF becomes C3 83 C2 A9 C3 BF. The line-end choice counts lone LFs against CR LFs
    // and lone CRs, keeping CR LF on a tie.
    const Case cases[] = {
        {"empty file", "", "utf8 crlf []"},
        {"only the UTF-8 mark", "\xEF\xBB\xBF", "utf8+bom crlf []"},
        {"only the UTF-16 LE mark", "\xFF\xFE", "utf16le+bom crlf []"},
        {"only the UTF-16 BE mark", "\xFE\xFF", "utf16be+bom crlf []"},
        {"UTF-8 mark wins over FF FE", "\xEF\xBB\xBF\xFF\xFE", "utf8+bom crlf [EF BF BD EF BF BD]"},
        {"FF FE 00 00 is UTF-16 LE with mark", "\xFF\xFE\0\0"s, "utf16le+bom crlf [00]"},
        {"single zero byte stands at an even offset", "\0"s, "utf16be crlf []"},
        {"UTF-16 LE without mark", "A\0B\0"s, "utf16le crlf [41 42]"},
        {"UTF-16 BE without mark", "\0A\0B"s, "utf16be crlf [41 42]"},
        {"UTF-16 LE with mark and CR LF", "\xFF\xFE" "a\0\r\0\n\0b\0"s, "utf16le+bom crlf [61 0A 62]"},
        {"UTF-16 surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "utf16le+bom crlf [F0 9F 98 80]"},
        {"unpaired high surrogate at the end", "\xFF\xFE" "A\0\x00\xD8"s, "utf16le+bom crlf [41 EF BF BD]"},
        {"high surrogate before a plain unit", "\xFE\xFF\xD8\x00\x00\x41"s, "utf16be+bom crlf [EF BF BD 41]"},
        {"lone low surrogate", "\xFE\xFF\xDC\x00"s, "utf16be+bom crlf [EF BF BD]"},
        {"last odd byte of UTF-16 is ignored", "\xFF\xFE" "A\0B"s, "utf16le+bom crlf [41]"},
        {"zeros at both parities are binary", with_zero_at(20, {0, 5}), "binary"},
        {"zeros at both parities at the window's edge", with_zero_at(600, {0, 511}), "binary"},
        {"a zero beyond the window is text", with_zero_at(600, {512}), "utf8 crlf [" + hex(with_zero_at(600, {512})) + "]"},
        {"an odd zero beyond the window does not make UTF-16 BE binary", utf16be_a_with_zero_unit(300, 256),
         "utf16be crlf [" + hex(std::string(256, 'a') + '\0' + std::string(43, 'a')) + "]"},
        {"valid UTF-8", "gr\xC3\xBC\xC3\x9F", "utf8 crlf [67 72 C3 BC C3 9F]"},
        {"invalid UTF-8 without mark is Windows-1252 as a whole", "\xC3\xA9\xFF", "windows1252 crlf [C3 83 C2 A9 C3 BF]"},
        {"0x80 is the euro sign", "\x80", "windows1252 crlf [E2 82 AC]"},
        {"0x81 is the C1 control U+0081", "\x81", "windows1252 crlf [C2 81]"},
        {"invalid UTF-8 after the mark becomes U+FFFD", "\xEF\xBB\xBF" "a\xFF" "b", "utf8+bom crlf [61 EF BF BD 62]"},
        // One U+FFFD per maximal subpart: a truncated sequence is one, bytes no sequence can
        // hold are one each.
        {"truncated four-byte sequence", "\xEF\xBB\xBF\xF0\x9F\x98", "utf8+bom crlf [EF BF BD]"},
        {"overlong and surrogate forms", "\xEF\xBB\xBF\xE0\x80\xED\xA0\x80\xC0\xAF",
         "utf8+bom crlf [EF BF BD EF BF BD EF BF BD EF BF BD EF BF BD EF BF BD EF BF BD]"},
        {"lone LFs outnumber CR LF", "a\r\nb\nc\n", "utf8 lf [61 0A 62 0A 63 0A]"},
        {"a tie keeps CR LF", "a\r\nb\n", "utf8 crlf [61 0A 62 0A]"},
        {"lone CR is a line end", "a\rb", "utf8 crlf [61 0A 62]"},
        {"only LF", "a\nb\n", "utf8 lf [61 0A 62 0A]"},
        {"CR CR LF", "a\r\r\nb", "utf8 crlf [61 0A 0A 62]"},
        // Line ends before the first CR count as much as those after it.
        {"lone LFs first, then CR LF", "a\nb\nc\r\n", "utf8 lf [61 0A 62 0A 63 0A]"},
        {"a lone LF first, then more CR LF", "a\nb\r\nc\r\n", "utf8 crlf [61 0A 62 0A 63 0A]"},
    };
    // Each case name is printed with a failure, since the cases share one loop.
    for (const auto& c : cases) EXPECT_EQ(opened(c.bytes), c.expected) << c.name;
}

// Lossy means decoding drops or replaces bytes: a trailing odd byte, an unpaired surrogate,
// invalid UTF-8 after a mark. Reading as Windows-1252 keeps every byte, and mixed line ends count
// only as a line-end change.
TEST(TextEncodingDecode, LosslessnessOfWhatWouldBeOpened) {
    struct Case {
        const char* name;
        std::string bytes;
        bool lossless;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"odd-length UTF-16 guess without mark", "A\0B"s, false},
        {"the single zero byte", "\0"s, false},
        {"odd-length UTF-16 with mark", "\xFF\xFE" "A\0B"s, false},
        {"even UTF-16 without mark", "A\0B\0"s, true},
        {"unpaired high surrogate", "\xFF\xFE\x00\xD8" "A\0"s, false},
        {"unpaired low surrogate", "\xFE\xFF\xDC\x00"s, false},
        {"surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, true},
        {"invalid UTF-8 after the mark", "\xEF\xBB\xBF\xFF", false},
        {"valid UTF-8 after the mark", "\xEF\xBB\xBF\xC3\xA9", true},
        {"invalid UTF-8 without mark (read as Windows-1252)", "\xC3\xA9\xFF", true},
        {"mixed line ends are only a line-end change", "a\r\nb\nc\rd", true},
    };
    for (const auto& c : cases) {
        auto detected = detect_text_encoding(c.bytes);
        // None of these inputs is binary, so a detection must exist before losslessness can be
        // asked.
        ASSERT_TRUE(detected) << c.name;
        EXPECT_EQ(decodes_losslessly(c.bytes, *detected), c.lossless) << c.name;
    }
}

// Whatever is lossless and uses one line end throughout comes back byte for byte.
TEST(TextEncodingRoundTrip, DecodeThenEncodeGivesTheSameBytes) {
    // Bytes 1 to 255 without CR and LF, 253 in all; zero is left out because zero bytes steer
    // detection to UTF-16 or binary.
    std::string every_byte;
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n') every_byte += static_cast<char>(b);
    }
    struct Case {
        const char* name;
        std::string bytes;
        TextFormat format;
    };
    // Each case also states the format detection must find, so that a wrong guess fails before the
    // byte comparison.
    const Case cases[] = {
        {"UTF-8 with CR LF", "one\r\ntwo \xE2\x82\xAC\r\n", {Encoding::utf8, false, Eol::crlf}},
        {"UTF-8 with LF", "one\ntwo\n", {Encoding::utf8, false, Eol::lf}},
        {"UTF-8 with mark", "\xEF\xBB\xBF" "a\r\nb", {Encoding::utf8, true, Eol::crlf}},
        {"UTF-8 zero beyond the window", with_zero_at(700, {600}), {Encoding::utf8, false, Eol::crlf}},
        {"UTF-16 LE with mark", "\xFF\xFE" "a\0\r\0\n\0\x3D\xD8\x00\xDE"s, {Encoding::utf16le, true, Eol::crlf}},
        {"UTF-16 LE without mark", "a\0\n\0b\0"s, {Encoding::utf16le, false, Eol::lf}},
        {"UTF-16 BE without mark", "\0a\0\r\0\n\0b"s, {Encoding::utf16be, false, Eol::crlf}},
        {"UTF-16 BE with mark", "\xFE\xFF\0a\x4E\x2D"s, {Encoding::utf16be, true, Eol::crlf}},
        {"every byte of Windows-1252", every_byte + "\r\n" + every_byte, {Encoding::windows1252, false, Eol::crlf}},
        {"UTF-8 characters in a Windows-1252 file", "gr\xC3\xBC\xC3\x9F \xFF\n", {Encoding::windows1252, false, Eol::lf}},
    };
    for (const auto& c : cases) {
        auto detected = detect_text_encoding(c.bytes);
        ASSERT_TRUE(detected) << c.name;
        EXPECT_TRUE(decodes_losslessly(c.bytes, *detected)) << c.name;
        auto decoded = decode_text(c.bytes, *detected);
        EXPECT_EQ(describe(decoded.format), describe(c.format)) << c.name;
        // Taking the bytes over gives the same text and format as reading them where they lie.
        auto taken = decode_text(std::string(c.bytes), *detected);
        EXPECT_EQ(hex(taken.text), hex(decoded.text)) << c.name;
        EXPECT_EQ(describe(taken.format), describe(decoded.format)) << c.name;
        // Decoded text must hold no CR, so line ends come back only through the format.
        EXPECT_EQ(decoded.text.find('\r'), std::string::npos) << c.name;
        auto encoded = encode_text(decoded.text, decoded.format);
        ASSERT_TRUE(encoded) << c.name << ": " << encoded.error().message;
        // Compared as hex so that a mismatch shows the bytes.
        EXPECT_EQ(hex(*encoded), hex(c.bytes)) << c.name;
    }
}

TEST(TextEncodingEncode, WritesTheFormat) {
    struct Case {
        const char* name;
        std::string text;
        TextFormat format;
        std::string expected;  // the bytes in hex, or the message
    };
    const TextFormat utf8_crlf{Encoding::utf8, false, Eol::crlf};
    const TextFormat w1252{Encoding::windows1252, false, Eol::lf};
    // Under CR LF each LF gains a CR and a CR already there is kept, so "a\r\nb" becomes 61 0D 0D
    // 0A 62. Windows-1252 maps the euro sign to 80, keeps U+0081, writes no mark, and has no byte
    // for U+0080; the message names the first character it cannot write.
    const Case cases[] = {
        {"LF becomes CR LF", "a\nb\n", utf8_crlf, "61 0D 0A 62 0D 0A"},
        {"a CR before LF stays", "a\r\nb", utf8_crlf, "61 0D 0D 0A 62"},
        {"LF stays LF", "a\nb", {Encoding::utf8, false, Eol::lf}, "61 0A 62"},
        {"empty text with a UTF-8 mark", "", {Encoding::utf8, true, Eol::crlf}, "EF BB BF"},
        {"empty text with a UTF-16 mark", "", {Encoding::utf16be, true, Eol::crlf}, "FE FF"},
        {"UTF-16 LE, mark and surrogate pair", "A\xF0\x9F\x98\x80", {Encoding::utf16le, true, Eol::lf}, "FF FE 41 00 3D D8 00 DE"},
        {"UTF-16 BE with CR LF", "A\n", {Encoding::utf16be, false, Eol::crlf}, "00 41 00 0D 00 0A"},
        {"euro sign", "\xE2\x82\xAC", w1252, "80"},
        {"U+0081", "\xC2\x81", w1252, "81"},
        {"U+00FF", "\xC3\xBF", w1252, "FF"},
        {"Latin-1 range and table together", "a\xC2\xA0\xE2\x80\x9C\xC5\xB8", w1252, "61 A0 93 9F"},
        {"Windows-1252 never writes a mark", "a", {Encoding::windows1252, true, Eol::crlf}, "61"},
        {"U+0080 has no byte", "a\xC2\x80", w1252, "The character \"\xC2\x80\" can't be saved in Windows-1252 (the file's encoding)."},
        {"U+4E2D has no byte", "\xE4\xB8\xAD", w1252, "The character \"\xE4\xB8\xAD\" can't be saved in Windows-1252 (the file's encoding)."},
        {"the first unmappable character is named", "\xE2\x82\xAC\xE2\x86\x92\xE4\xB8\xAD", w1252,
         "The character \"\xE2\x86\x92\" can't be saved in Windows-1252 (the file's encoding)."},
    };
    for (const auto& c : cases) {
        auto encoded = encode_text(c.text, c.format);
        // A success is compared as hex and a failure by its message, in the one expected column.
        EXPECT_EQ(encoded ? hex(*encoded) : encoded.error().message, c.expected) << c.name;
    }
}

// A save writes the text itself for a format that encodes as is: that must be exactly what
// encoding it would give, and no other format may claim it.
TEST(TextEncodingEncode, OnlyAFormatWhoseBytesAreTheTextEncodesAsIs) {
    // The text mixes LF, CR LF and a non-ASCII character, so any format that adds a mark, changes
    // line ends or recodes characters gives different bytes.
    const std::string text = "a\nb\r\n\xE2\x82\xAC\n";
    for (Encoding e : {Encoding::utf8, Encoding::utf16le, Encoding::utf16be, Encoding::windows1252}) {
        for (bool bom : {false, true}) {
            for (Eol eol : {Eol::lf, Eol::crlf}) {
                const TextFormat format{e, bom, eol};
                auto encoded = encode_text(text, format);
                const bool same = encoded && *encoded == text;
                // Over all 16 combinations, encodes_as_is must be true exactly when encoding
                // leaves the text unchanged.
                EXPECT_EQ(encodes_as_is(format), same) << encoding_name(e) << (bom ? " with a mark, " : ", ") << eol_name(eol);
            }
        }
    }
}

TEST(TextEncodingNames, EveryNameReadsBackAndOthersDoNot) {
    for (Encoding e : {Encoding::utf8, Encoding::utf16le, Encoding::utf16be, Encoding::windows1252}) {
        // Each name must read back to the same value.
        EXPECT_EQ(encoding_from_name(encoding_name(e)), e);
    }
    for (Eol e : {Eol::crlf, Eol::lf}) EXPECT_EQ(eol_from_name(eol_name(e)), e);
    // Names must match exactly: case and the hyphen count, and a name that is not one of the line
    // ends is refused.
    EXPECT_EQ(encoding_from_name("UTF8"), std::nullopt);
    EXPECT_EQ(encoding_from_name("utf-8"), std::nullopt);
    EXPECT_EQ(eol_from_name("cr"), std::nullopt);
}

}  // namespace
}  // namespace quorvane
