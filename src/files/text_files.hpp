#pragma once
// Opening, saving and stat-ing the text files of a Workfolder for the editor. A save writes the
// text back in the file's own format, only over the version the editor last saw, and replaces
// the file in one step: whatever fails, the file on disk is the old one or the new one, never a
// mix, and no temporary file stays behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "files/files_state.hpp"
#include "files/text_encoding.hpp"
#include "platform/error.hpp"

namespace quorvane {

// The longest file that is opened at all, and the longest text saved (in UTF-8 bytes): the
// editor holds the whole text in memory, several times over while it is decoded.
inline constexpr std::uint64_t max_text_file_bytes = 52'428'800;

// Above this size the user is asked first, since the editor becomes slow.
inline constexpr std::uint64_t max_unasked_text_file_bytes = 10'485'760;

// One version of a file on disk. Stamps are only compared for equality, never ordered.
struct Stamp {
    std::string mtime;  // nanoseconds since 1970-01-01 UTC in decimal, "0" for earlier times
    std::uint64_t size = 0;

    bool operator==(const Stamp&) const = default;
};

// The decimal nanosecond count of a last-write time given as seconds since 1970 and the
// nanoseconds within the second; "0" for a time before 1970. Exact for every 64-bit second count.
std::string mtime_text(std::int64_t seconds, std::int64_t nanoseconds);

// The stamp of a file, links followed, or the system's error.
Result<Stamp> file_stamp(const std::filesystem::path& file);

// The name of the temporary file a save of the file called name writes first:
// ".{name}.quorvane-{id}.tmp", with name cut short (at a character boundary) where the whole
// would exceed the 255 bytes a file name may have, so that a file with a name of that length
// can still be saved.
std::string temporary_file_name(std::string_view name, std::string_view id);

// The name of the copy of the old content that a save writing a file in place keeps until the
// new content is on disk: ".{name}.quorvane-{id}.bak", cut short as above.
std::string old_content_file_name(std::string_view name, std::string_view id);

enum class OpenKind { text, binary, large, too_large };

struct OpenResult {
    OpenKind kind = OpenKind::text;
    std::uint64_t size = 0;  // large and too_large
    std::string text;        // text: LF line ends only
    TextFormat format;       // text
    Stamp stamp;             // text
};

enum class SaveKind { saved, conflict, missing };

struct SaveResult {
    SaveKind kind = SaveKind::saved;
    Stamp stamp;  // saved: the new stamp
};

// Whether a file above max_unasked_text_file_bytes is opened or answered as large, so that the
// user is asked first.
enum class LargeFile { ask, open };

// Reads the file at relative inside the Workfolder folder root. Binary data answers binary
// whatever its size. Fails with the path guard's messages, "This is a folder." or the system's
// error.
Result<OpenResult> open_text_file(std::string_view root, std::string_view relative, LargeFile large);

// Writes text in format to the file at relative, when what is on disk is the expected version
// (no value: the editor knows of no file there). Answers conflict or missing without writing
// anything otherwise. The file keeps its permission bits; a new file is private to the user. A save
// that writes the file in place is listed in in_place while it runs.
Result<SaveResult> save_text_file(std::string_view root, std::string_view relative, std::string_view text,
                                  const TextFormat& format, const std::optional<Stamp>& expected, SavesInPlace& in_place);

// The stamp of the file at relative, or no value when it can't be read (a missing file
// included). Fails only with the path guard's messages.
Result<std::optional<Stamp>> stat_file(std::string_view root, std::string_view relative);

// The JSON forms the page exchanges: {"mtime", "size"}, {"encoding", "bom", "eol"} and the
// replies of file_open and file_save, each with "kind" first.
nlohmann::ordered_json stamp_json(const Stamp& stamp);
nlohmann::ordered_json text_format_json(const TextFormat& format);
nlohmann::ordered_json open_result_json(const OpenResult& result);
nlohmann::ordered_json save_result_json(const SaveResult& result);

// Reads a TextFormat argument: the three keys in any order, others ignored. The error's message
// is the reason it can't be read.
Result<TextFormat> text_format_from_json(const nlohmann::json& value);

// Reads an expected-stamp argument: null (no stamp), an object with "mtime" and "size" in any
// order (others ignored) or a list [mtime, size]. The error's message is the reason it can't be
// read.
Result<std::optional<Stamp>> expected_stamp_from_json(const nlohmann::json& value);

}  // namespace quorvane
