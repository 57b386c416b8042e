// Feeds arbitrary argument objects to the argument reader, as the page could send them: every
// read answers a value or a message, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_args.hpp"
#include "base/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    auto args = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return 0;

    CommandArgs reader("fuzz_command", args);
    for (const char* key : {"id", "path", "cols", "since", "ids", "session", "settings", "label"}) {
        auto text = reader.string(key);
        auto optional = reader.optional_string(key);
        auto flag = reader.boolean(key);
        auto small = reader.u16(key);
        auto large = reader.u64(key);
        auto list = reader.string_list(key);
        auto value = reader.take_value(key);
        // A key that is present reads as a value in its own type, or fails with a message.
        for (const Error* error : {text ? nullptr : &text.error(), flag ? nullptr : &flag.error(), small ? nullptr : &small.error(),
                                   large ? nullptr : &large.error(), list ? nullptr : &list.error()}) {
            if (error && error->message.empty()) std::abort();
        }
        if (small && large && *small != *large) std::abort();
        if (value) (void)read_settings(*value);
        (void)optional;
    }
    return 0;
}
