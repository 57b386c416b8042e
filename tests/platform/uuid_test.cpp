/*
 * Checks the form of new_uuid and new_uuid_hex over 64 draws each, and that 1000 hex draws never
 * repeat.
 */
#include "platform/uuid.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Uuid, IsAVersionFourUuidInLowerCase) {
    // The 4 is the version digit, and the first digit of the fourth group must be 8, 9, a or b.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(std::regex_match(new_uuid(), form));
}

TEST(Uuid, HexFormHasThirtyTwoDigitsAndTheSameMarks) {
    const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(std::regex_match(new_uuid_hex(), form));
}

TEST(Uuid, RepeatsNone) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(new_uuid_hex()).second);
}

}  // namespace
}  // namespace quorvane
