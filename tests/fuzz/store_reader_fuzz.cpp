// Feeds arbitrary bytes to the store reader and every record reader: nothing may crash, and a
// document that reads must survive being written and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/usage_log.hpp"
#include "base/json_strict.hpp"
#include "base/records.hpp"
#include "base/store.hpp"
#include "terminals/tracked_process.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = parse_json_strict(text);
    if (!document) return 0;

    (void)read_workfolder_file(*document);
    (void)read_settings(*document);
    (void)read_usage_log(*document);
    (void)read_tracked_processes(*document);

    auto written = store_text(*document);
    if (!written) std::abort();  // parsed text is valid UTF-8, so it must be writable
    auto again = parse_json_strict(*written);
    if (!again || *again != *document) std::abort();
    return 0;
}
