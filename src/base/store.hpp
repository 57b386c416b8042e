#pragma once
// Store files: the small JSON files in the data folder. A missing file is the default record; a
// file that can't be parsed is moved aside under a new name and the default used; a write goes
// to a temporary file beside the target that is flushed and renamed over it, so a store is never
// half-written.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json_strict.hpp"
#include "platform/error.hpp"

namespace quorvane {

enum class StoreOutcome {
    loaded,            // the file was read and accepted
    missing,           // no file: the default, silently
    read_failed,       // the file is there but could not be read: the default, the file untouched
    set_aside,         // the file could not be parsed and was moved aside
    set_aside_failed,  // the file could not be parsed, and moving it aside failed too
};

// Whether the file behind an outcome still holds data that a write of the default would destroy.
inline bool store_kept_unread(StoreOutcome outcome) {
    return outcome == StoreOutcome::read_failed || outcome == StoreOutcome::set_aside_failed;
}

template <class T>
struct StoreRead {
    T value;
    StoreOutcome outcome = StoreOutcome::missing;
    // Where the unreadable file was moved (or was to be moved when that failed).
    std::optional<std::filesystem::path> set_aside;
};

// Turns a parsed document into a record, or says why it is not one.
template <class T>
using StoreReader = std::function<Result<T>(const nlohmann::json&)>;

// The most a store file may hold. The largest the program writes is an Unsaved Backup (60 MiB
// compact, a little more pretty-printed); a file far beyond that was not written by it, and
// reading it whole could take all memory.
inline constexpr std::uint64_t store_read_limit_bytes = 256ull * 1024 * 1024;

// The file's bytes, or none with the outcome "missing" or "read_failed" (logged). What is not a
// regular file, or is larger than the limit, is a failed read: the file stays where it is.
struct StoreBytes {
    std::optional<std::string> content;
    StoreOutcome outcome = StoreOutcome::missing;
};
StoreBytes read_store_bytes(const std::filesystem::path& file);

// What marks the name of a set-aside store file.
inline constexpr std::string_view set_aside_marker = ".corrupt-";

// Moves an unreadable store file aside as "{stem}.corrupt-{%Y%m%d-%H%M%S}.json", logging why.
StoreRead<std::monostate> set_aside_store(const std::filesystem::path& file, std::string_view reason);

template <class T>
StoreRead<T> read_store(const std::filesystem::path& file, T fallback, const StoreReader<T>& reader) {
    auto bytes = read_store_bytes(file);
    if (!bytes.content) return {std::move(fallback), bytes.outcome, std::nullopt};
    auto document = parse_json_strict(*bytes.content);
    auto record = document ? reader(*document) : fail(document.error());
    if (record) return {std::move(*record), StoreOutcome::loaded, std::nullopt};
    auto aside = set_aside_store(file, record.error().message);
    return {std::move(fallback), aside.outcome, aside.set_aside};
}

// A store read as a JSON value of unknown shape (session, Unsaved Backups); the default is null.
StoreRead<nlohmann::json> read_store_value(const std::filesystem::path& file);

// The written form: two-space indent, UTF-8 unescaped, no final line feed. Fails on text that is
// not valid UTF-8.
Result<std::string> store_text(const nlohmann::json& value);
Result<std::string> store_text(const nlohmann::ordered_json& value);

// Writes bytes in place of a store file in one step. The error is the system's error text, or
// "store path has no folder".
Result<> write_file_atomic(const std::filesystem::path& file, std::string_view bytes);

template <class Json>
Result<> write_store_atomic(const std::filesystem::path& file, const Json& value) {
    auto text = store_text(value);
    if (!text) return fail(text.error());
    return write_file_atomic(file, *text);
}

}  // namespace quorvane
