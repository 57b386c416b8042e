#include "files/natural_order.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

int order(std::string_view a, std::string_view b) {
    const int result = natural_compare(natural_key(a), natural_key(b));
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

TEST(NaturalOrder, ComparesPairs) {
    struct Case {
        const char* a;
        const char* b;
        int expected;  // -1: a first, 1: b first, 0: no order between them
    };
    const Case cases[] = {
        {"file2.txt", "file10.txt", -1},
        {"a", "B", -1},
        {"B", "a", 1},
        {"ABC", "abc", 0},
        {"x9", "x10", -1},
        {"x10", "x100", -1},
        {"a2b3", "a2b10", -1},
        {"2b", "10a", -1},
        // Leading zeros do not change a number; what follows decides.
        {"a01", "a1", 0},
        {"a01b", "a1c", -1},
        {"a000", "a0", 0},
        {"a0", "a1", -1},
        // Longer than any integer type holds.
        {"v99999999999999999999999", "v100000000000000000000000", -1},
        {"v100000000000000000000001", "v100000000000000000000000", 1},
        // A name that is the beginning of another comes first, also when a number ends it.
        {"a", "ab", -1},
        {"a", "a0", -1},
        {"a2", "a2b", -1},
        {"", "a", -1},
        // Other characters by code point: a blank before digits, digits before letters.
        {"a 1", "a1", -1},
        {"1", "a", -1},
        {"a_b", "ab", -1},
        // Full lower-casing: the final capital sigma becomes the final small sigma.
        {"ΣΑΣ", "σας", 0},
        {"Éclair", "éclair", 0},
        {"É", "é2", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(NaturalOrder, KeyIsTheFullLowerCaseForm) {
    EXPECT_EQ(natural_key("Readme.MD"), U"readme.md");
    EXPECT_EQ(natural_key("ΣΑΣ"), U"σας");
    // U+0130 lower-cases to two code points.
    EXPECT_EQ(natural_key("\xC4\xB0x"), U"i\u0307x");
    // A byte that is not UTF-8 is one U+FFFD, as the name is shown.
    EXPECT_EQ(natural_key("a\xFF"), U"a\uFFFD");
}

// A stable sort relies on a strict weak order; a comparison that breaks it can scramble or
// crash a sort. Every pair and triple of a mixed set is checked.
TEST(NaturalOrder, IsAStrictWeakOrder) {
    const std::vector<std::string> names = {"a", "A", "a0", "a00", "a1", "a01", "a1b", "a10", "a9", "ab", "a b", "a_", "B",
                                            "b2", "b02", "B10", "1", "01", "10", "x.txt", "x1.txt", "x01.txt", "", "é", "Z"};
    std::vector<std::u32string> keys;
    for (const auto& name : names) keys.push_back(natural_key(name));
    auto less = [&](std::size_t i, std::size_t j) { return natural_compare(keys[i], keys[j]) < 0; };
    auto same = [&](std::size_t i, std::size_t j) { return !less(i, j) && !less(j, i); };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_FALSE(less(i, i)) << names[i];
        for (std::size_t j = 0; j < keys.size(); ++j) {
            EXPECT_FALSE(less(i, j) && less(j, i)) << names[i] << " / " << names[j];
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (less(i, j) && less(j, k)) {
                    EXPECT_TRUE(less(i, k)) << names[i] << " < " << names[j] << " < " << names[k];
                }
                if (same(i, j) && same(j, k)) {
                    EXPECT_TRUE(same(i, k)) << names[i] << " ~ " << names[j] << " ~ " << names[k];
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorvane
