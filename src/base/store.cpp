/*
 * Reads, checks and writes the JSON store files. A read caps the file size, treats a missing file
 * (ENOENT) apart from other failures, and parses strictly. A file that fails to parse is renamed
 * aside under a time-stamped name so it is never overwritten. A write serializes with strict UTF-8
 * checking, creates the folder, then replaces the target through a uniquely named temporary file.
 */
#include "base/store.hpp"

#include <cerrno>

#include <fmt/core.h>
#include <fmt/std.h>

#include "base/atomic_replace.hpp"
#include "base/log.hpp"
#include "base/time_format.hpp"
#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/uuid.hpp"

namespace quorvane {

namespace {

namespace fs = std::filesystem;

// The same store set aside twice within one second must not lose the first copy.
constexpr int set_aside_name_attempts = 100;

// Attempt 0 gives "{stem}.corrupt-{stamp}.json" and attempt n gives
// "{stem}.corrupt-{stamp}-{n+1}.json", so the first suffixed name ends in "-2".
fs::path set_aside_candidate(const fs::path& file, const std::string& stamp, int attempt) {
    std::string stem = file.stem().string();
    std::string name = attempt == 0 ? fmt::format("{}{}{}.json", stem, set_aside_marker, stamp)
                                    : fmt::format("{}{}{}-{}.json", stem, set_aside_marker, stamp, attempt + 1);
    return file.parent_path() / name;
}

template <class Json>
Result<std::string> dump_store(const Json& value) {
    try {
        // The strict handler throws on invalid UTF-8, which is turned into a failed Result;
        // ensure_ascii false writes other characters as raw UTF-8 instead of escapes.
        return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return fail(std::string("the record holds text that is not valid UTF-8"));
    }
}

}  // namespace

StoreBytes read_store_bytes(const fs::path& file) {
    auto content = read_regular_file(file, store_read_limit_bytes);
    if (content) return {std::move(*content), StoreOutcome::loaded};
    // Only ENOENT counts as missing; any other failure, an oversized file included, is logged and
    // reported as read_failed.
    if (content.error().code == ENOENT) return {std::nullopt, StoreOutcome::missing};
    log_line(LogLevel::error, fmt::format("store read failed for {}: {}", file.string(), content.error().message));
    return {std::nullopt, StoreOutcome::read_failed};
}

StoreRead<std::monostate> set_aside_store(const fs::path& file, std::string_view reason) {
    std::string stamp = format_file_stamp(local_now());
    fs::path target = set_aside_candidate(file, stamp, 0);
    // Candidates are tried while owner_of(target) holds, for at most set_aside_name_attempts
    // names; the last one is used even if it is still taken.
    for (int attempt = 1; attempt < set_aside_name_attempts && owner_of(target); ++attempt) {
        target = set_aside_candidate(file, stamp, attempt);
    }
    // Logged before the move, so the intended name is recorded even when the rename fails.
    log_line(LogLevel::error, fmt::format("store file {} unreadable ({}); moved to {}", file.string(), reason, target.string()));
    // The no-replace rename keeps any earlier set-aside copy; when it fails, the outcome is
    // set_aside_failed and the target is still reported.
    if (auto moved = rename_no_replace(file, target); !moved) {
        log_line(LogLevel::error, fmt::format("moving corrupt store file failed: {}", moved.error().message));
        return {std::monostate{}, StoreOutcome::set_aside_failed, target};
    }
    return {std::monostate{}, StoreOutcome::set_aside, target};
}

StoreRead<nlohmann::json> read_store_value(const fs::path& file) {
    // The value is handed on as it was parsed, and the file's bytes go first: read through a
    // reader, a 10 MB Unsaved Backup was in memory as its bytes, the parsed value and a copy of
    // it all at once.
    auto bytes = read_store_bytes(file);
    if (!bytes.content) return {nullptr, bytes.outcome, std::nullopt};
    auto document = parse_json_strict(*bytes.content);
    // The raw bytes are freed before the result is built, so they are not held alongside the
    // parsed value.
    bytes.content.reset();
    if (document) return {std::move(*document), StoreOutcome::loaded, std::nullopt};
    // A parse failure moves the file aside; the value is null and the outcome comes from the move.
    auto aside = set_aside_store(file, document.error().message);
    return {nullptr, aside.outcome, aside.set_aside};
}

Result<std::string> store_text(const nlohmann::json& value) { return dump_store(value); }
Result<std::string> store_text(const nlohmann::ordered_json& value) { return dump_store(value); }

Result<> write_file_atomic(const fs::path& file, std::string_view bytes) {
    fs::path folder = file.parent_path();
    // A bare file name has no folder to create or to hold the temporary file.
    if (folder.empty()) return fail(std::string("store path has no folder"));
    if (auto created = create_folders(folder); !created) return created;

    // The temporary name is hidden and carries the file name plus fresh UUID hex, so concurrent
    // writes of one store never share a temporary.
    auto replaced = replace_atomically({.target = file,
                                        .temporary_name = fmt::format(".{}.{}.tmp", file.filename().string(), new_uuid_hex()),
                                        .create = create_new_file,
                                        .folder_label = folder.string()},
                                       bytes);
    if (!replaced) return fail(replaced.error());
    return {};
}

}  // namespace quorvane
