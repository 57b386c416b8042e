#pragma once
// The order in which names are shown, the way people read them: a run of digits counts by its
// value (file2 before file10) and letters count without regard to case (a before B).

#include <string>
#include <string_view>

namespace quorvane {

// A name in the form the comparison takes: its full Unicode lower-case form, as code points.
// Made once per name rather than once per comparison; exclude patterns are matched against the
// same form.
std::u32string natural_key(std::string_view name);

// Negative when a comes first, positive when b does, 0 when the order cannot tell them apart
// (names that differ only in letter case or in the leading zeros of a number). Digits are the
// ASCII ones; a digit run is compared by value, so runs of any length compare without overflow.
// Any other character is compared by its code point.
int natural_compare(std::u32string_view a, std::u32string_view b);

}  // namespace quorvane
