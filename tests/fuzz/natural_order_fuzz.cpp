// Feeds arbitrary names to the natural order, three at a time (separated by zero bytes, which
// no file name holds): the comparison must stay a strict weak order, or sorting a listing goes
// wrong.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/natural_order.hpp"
#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    using fuzz::require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Missing names are empty ones.
    std::array<std::u32string, 3> keys;
    std::size_t start = 0;
    for (auto& key : keys) {
        if (start > input.size()) break;
        const auto end = std::min(input.find('\0', start), input.size());
        key = natural_key(input.substr(start, end - start));
        start = end + 1;
    }

    auto less = [&](std::size_t i, std::size_t j) { return natural_compare(keys[i], keys[j]) < 0; };
    auto same = [&](std::size_t i, std::size_t j) { return natural_compare(keys[i], keys[j]) == 0; };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        require(!less(i, i) && same(i, i), "a name is never before itself");
        for (std::size_t j = 0; j < keys.size(); ++j) {
            require(!(less(i, j) && less(j, i)), "two names are never each before the other");
            require(same(i, j) == same(j, i), "being equal in the order is symmetric");
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (less(i, j) && less(j, k)) require(less(i, k), "before is transitive");
                if (same(i, j) && same(j, k)) require(same(i, k), "equal in the order is transitive");
                if (same(i, j) && less(j, k)) require(less(i, k), "equal names stand in the same place");
            }
        }
    }
    return 0;
}
