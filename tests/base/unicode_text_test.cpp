#include "base/unicode_text.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(UnicodeText, TrimPathsOfWhiteSpace) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/pwsh", "/usr/bin/pwsh"},
        {" \t/usr/bin/pwsh\r\n", "/usr/bin/pwsh"},
        {"/my tools/pwsh", "/my tools/pwsh"},
        // No-break space, ideographic space, line separator, next line.
        {"\xC2\xA0/p\xE3\x80\x80q/pwsh\xE3\x80\x80", "/p\xE3\x80\x80q/pwsh"},
        {"\xE2\x80\xA8/pwsh\xC2\x85", "/pwsh"},
        // A zero-width space is not white space.
        {"\xE2\x80\x8B/pwsh", "\xE2\x80\x8B/pwsh"},
        {" \xC2\xA0\t\xE3\x80\x80 ", ""},
        {"", ""},
        // Bytes that are not UTF-8 end the trimming instead of being cut.
        {" \xFF /pwsh \xC2", "\xFF /pwsh \xC2"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.expected) << c.text;
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"},
        {"\u00A0\u3000x\u2003\u0085", "x"},
        {"\t\n", ""},
        {"", ""},
        // A zero-width space is not white space.
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        // Bytes that are not UTF-8 are kept, not taken for white space.
        {" \xFF ", "\xFF"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

TEST(UnicodeText, LowerCaseIsFullUnicode) {
    const std::pair<std::string, std::string> cases[] = {
        {"NODE_Modules/*.LOG", "node_modules/*.log"},
        {"\u00C4\u00D6\u00DC", "\u00E4\u00F6\u00FC"},
        {"\u1E9E", "\u00DF"},
        {"\u01C5", "\u01C6"},
        {"\u0130stanbul", "i\u0307stanbul"},
        // A capital sigma takes its final form only at the end of a word.
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
        {"\u03A3\u0391", "\u03C3\u03B1"},
        {"\u03A3\u03A3", "\u03C3\u03C2"},
        {"\u039F\u03A3.TXT", "\u03BF\u03C3.txt"},
        {"\u039F\u03A3 X", "\u03BF\u03C2 x"},
        {"\u03A3", "\u03C3"},
    };
    for (const auto& [text, lower] : cases) EXPECT_EQ(lower_case_full(text), lower) << text;
}

TEST(UnicodeText, IllFormedUtf8BecomesReplacementCharacters) {
    const std::string fffd = "\uFFFD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain \u00E9\U0001F600", "plain \u00E9\U0001F600"},
        {"a\xFF" "b", "a" + fffd + "b"},
        // A truncated sequence is one replacement, and the byte that broke it is read again.
        {"\xE2\x82x", fffd + "x"},
        {"a\xC3", "a" + fffd},
        // Overlong forms, surrogates and code points above U+10FFFF: one per byte.
        {"\xC0\xAF", fffd + fffd},
        {"\xE0\x80\x80", fffd + fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(valid_utf8(bytes), text) << bytes;
}

}  // namespace
}  // namespace quorvane
