#include "files/natural_order.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"

namespace quorvane {

namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Where the digit run that starts at begin ends.
std::size_t run_end(std::u32string_view text, std::size_t begin) {
    while (begin < text.size() && is_digit(text[begin])) ++begin;
    return begin;
}

// Where the significant digits of the run [begin, end) start: leading zeros do not change a value.
std::size_t significant_start(std::u32string_view text, std::size_t begin, std::size_t end) {
    while (begin < end && text[begin] == U'0') ++begin;
    return begin;
}

int sign(bool a_first) { return a_first ? -1 : 1; }

}  // namespace

std::u32string natural_key(std::string_view name) {
    // Most names are ASCII, where the full lower-case mapping is A-Z to a-z; a folder of many
    // thousand entries need not go through ICU for each of them.
    if (is_ascii(name)) {
        std::u32string key(name.size(), U'\0');
        std::transform(name.begin(), name.end(), key.begin(), [](char c) {
            return static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        });
        return key;
    }
    const auto points = code_points(lower_case_full(name));
    return std::u32string(points.begin(), points.end());
}

int natural_compare(std::u32string_view a, std::u32string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            const std::size_t a_end = run_end(a, i), b_end = run_end(b, j);
            const std::size_t a_start = significant_start(a, i, a_end), b_start = significant_start(b, j, b_end);
            // Without leading zeros, the shorter run is the smaller number; runs of one length
            // compare digit by digit.
            const std::size_t a_digits = a_end - a_start, b_digits = b_end - b_start;
            if (a_digits != b_digits) return sign(a_digits < b_digits);
            const auto a_value = a.substr(a_start, a_digits), b_value = b.substr(b_start, b_digits);
            if (a_value != b_value) return sign(a_value < b_value);
            i = a_end;
            j = b_end;
            continue;
        }
        if (a[i] != b[j]) return sign(a[i] < b[j]);
        ++i;
        ++j;
    }
    // One is a prefix of the other (numbers read by value): the shorter comes first.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace quorvane
