#include "files/text_files.hpp"

#include <cerrno>
#include <limits>

#include <fmt/core.h>

#include "base/atomic_replace.hpp"
#include "base/command_args.hpp"
#include "base/log.hpp"
#include "files/path_guard.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/uuid.hpp"

namespace quorvane {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The longest file name the Linux file systems we run on accept, in bytes.
constexpr std::size_t max_file_name_bytes = 255;


// The bits of a target's mode that its replacement takes over. Setuid, setgid and sticky are
// left off: the replacement is a new file, owned by whoever saves it, and must not gain the
// privileges the old owner's file carried.
constexpr std::uint32_t kept_mode_bits = 0777;

Stamp stamp_of(const FileStatus& status) { return Stamp{mtime_text(status.mtime_seconds, status.mtime_nanoseconds), status.size}; }

bool holds_only_zero_bytes(std::string_view bytes) { return bytes.find_first_not_of('\0') == std::string_view::npos; }

void remove_temporary(const fs::path& temporary) {
    if (auto removed = remove_file(temporary); !removed && removed.error().code != ENOENT) {
        log_line(LogLevel::warn, fmt::format("temp file cleanup failed: {}", removed.error().message));
    }
}

void sync_folder_or_log(const fs::path& folder) {
    // The new content is in place already; only the durability of the folder's entries is at stake.
    if (auto synced = sync_folder(folder); !synced) {
        log_line(LogLevel::warn, fmt::format("folder sync failed for {}: {}", display_path(folder), synced.error().message));
    }
}

// Writes the new content into the file itself, for a file whose other names, mode, owner or
// attributes a replacement could not keep. The old content is first copied beside it, and that
// copy goes only once the new content is on disk: a crash in between leaves the old content to
// be found.
Result<> write_in_place(const fs::path& target, std::string_view bytes, SavesInPlace& in_place) {
    auto old = open_for_reading(target);
    if (!old) return fail(old.error());
    auto old_content = read_to_end(old->get(), std::numeric_limits<std::uint64_t>::max());
    if (!old_content) return fail(old_content.error());
    old->reset();

    const fs::path copy = target.parent_path() / old_content_file_name(target.filename().native(), new_uuid_hex());
    auto copy_fd = create_new_file_with_mode(copy, 0600);
    if (!copy_fd) return fail(copy_fd.error());
    auto kept = write_all(copy_fd->get(), *old_content);
    if (kept) kept = sync_file(copy_fd->get());
    if (kept) kept = close_file(*copy_fd);
    if (!kept) {
        copy_fd->reset();
        remove_temporary(copy);
        return kept;
    }
    sync_folder_or_log(target.parent_path());

    in_place.with([&](auto& saves) { saves[target] = copy; });
    const struct Listed {
        SavesInPlace& saves;
        const fs::path& target;
        ~Listed() {
            saves.with([&](auto& listed) { listed.erase(target); });
        }
    } listed{in_place, target};
    auto file = open_for_overwrite(target);
    if (!file) {
        remove_temporary(copy);
        return fail(file.error());
    }
    auto written = overwrite_content(file->get(), bytes);
    if (written) written = sync_file(file->get());
    if (written) written = close_file(*file);
    // After a failure the file may hold part of the new content: the copy stays for the user.
    if (!written) return fail(fmt::format("{} The old content is kept in {}.", written.error().message, display_path(copy)));
    remove_temporary(copy);
    return {};
}

// Gives the replacement what the file it replaces carries besides its content: its owner and
// group, and its extended attributes (an access control list among them). Its mode was given when
// it was made, unless the file system refused that (a FAT stick, many network mounts): the mode
// the umask left is then looked at here, so that the file is not saved with another.
Result<> carry_over(const fs::path& target, int replacement, const FileStatus& current) {
    auto made = file_status_of(replacement);
    if (!made) return fail(made.error());
    if ((made->mode & kept_mode_bits) != (current.mode & kept_mode_bits)) return fail("The mode could not be kept.");
    if (auto owned = set_owner(replacement, current.owner, current.group); !owned) return owned;
    auto original = open_for_reading(target);
    if (!original) return fail(original.error());
    return copy_extended_attributes(original->get(), replacement);
}

// Writes the bytes into a new temporary file beside the target and puts it in the target's
// place in one step: over the existing file when there is one, and otherwise only if the name
// is still free. On failure the temporary file is gone and the target untouched. An existing
// file whose mode, owner, group, attributes or other names the replacement can't keep is written
// in place instead.
Result<> replace_file(const fs::path& target, std::string_view bytes, const std::optional<FileStatus>& current, SavesInPlace& in_place) {
    const fs::path folder = target.parent_path();
    if (folder.empty()) return fail("The file has no folder.");
    // rename() needs only the folder's permission; a file the user may not write must stay so.
    if (current) {
        if (auto writable = check_writable(target); !writable) return fail(writable.error());
        // A replacement would be a file of its own, cut off from the other names.
        if (current->links > 1) return write_in_place(target, bytes, in_place);
    }
    AtomicReplace replace{.target = target,
                          .temporary_name = temporary_file_name(target.filename().native(), new_uuid_hex()),
                          .replace_existing = current.has_value(),
                          .folder_label = display_path(folder)};
    if (current) {
        replace.create = [&](const fs::path& temporary) { return create_new_file_with_mode(temporary, current->mode & kept_mode_bits); };
        replace.prepare = [&](int fd) { return carry_over(target, fd, *current); };
        // A file deleted while its new content was written is not brought back.
        replace.before_rename = [&]() -> Result<> {
            if (auto still = file_status(target); !still) return fail(still.error());
            return {};
        };
    } else {
        // A new file gets what the user's umask gives any new file, as the create command does.
        replace.create = create_user_file_for_writing;
    }
    auto replaced = replace_atomically(replace, bytes);
    if (!replaced) return fail(replaced.error());
    if (*replaced == Replaced::not_prepared) return write_in_place(target, bytes, in_place);
    return {};
}

Result<std::uint64_t> unsigned_from_json(const json& value, std::string_view what) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return fail(fmt::format("{}: {}", what, found_expected(value, "an unsigned integer")));
}

}  // namespace

std::string mtime_text(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0) return "0";
    // Written as two numbers side by side, so that no product can overflow.
    if (seconds == 0) return fmt::format("{}", nanoseconds);
    return fmt::format("{}{:09}", seconds, nanoseconds);
}

Result<Stamp> file_stamp(const fs::path& file) {
    auto status = file_status(file);
    if (!status) return fail(status.error());
    return stamp_of(*status);
}

namespace {

std::string side_file_name(std::string_view name, std::string_view id, std::string_view suffix) {
    constexpr std::string_view prefix = ".", infix = ".quorvane-";
    const std::size_t fixed = prefix.size() + infix.size() + id.size() + suffix.size();
    if (name.size() + fixed > max_file_name_bytes) {
        std::size_t cut = max_file_name_bytes > fixed ? max_file_name_bytes - fixed : 0;
        // Never inside a UTF-8 sequence: the name stays readable in a listing.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = name.substr(0, cut);
    }
    return fmt::format("{}{}{}{}{}", prefix, name, infix, id, suffix);
}

}  // namespace

std::string temporary_file_name(std::string_view name, std::string_view id) { return side_file_name(name, id, ".tmp"); }

std::string old_content_file_name(std::string_view name, std::string_view id) { return side_file_name(name, id, ".bak"); }

Result<OpenResult> open_text_file(std::string_view root, std::string_view relative, LargeFile large) {
    auto file = resolve_in_workfolder(root, relative);
    if (!file) return fail(file.error());
    if (is_folder(*file)) return fail("This is a folder.");
    // What a file is and how large, from its metadata alone: a socket can't be opened at all,
    // opening a pipe or a device can act on it, and a file too large is not opened either.
    auto seen = file_status(*file);
    if (!seen) return fail(seen.error());
    if (seen->kind != EntryKind::file) return OpenResult{.kind = OpenKind::binary};
    if (seen->size > max_text_file_bytes) return OpenResult{.kind = OpenKind::too_large, .size = seen->size};

    auto fd = open_for_reading(*file);
    if (!fd) return fail(fd.error());
    // Kind, size and stamp all come from the descriptor that is read, and the stamp is taken
    // before the content: a change in between leaves an older stamp, so the next save conflicts
    // instead of silently overwriting it.
    auto status = file_status_of(fd->get());
    if (!status) return fail(status.error());
    // Looked at again on what was opened: the path may name something else by now.
    if (status->kind != EntryKind::file) return OpenResult{.kind = OpenKind::binary};
    if (status->size > max_text_file_bytes) return OpenResult{.kind = OpenKind::too_large, .size = status->size};
    const Stamp stamp = stamp_of(*status);

    auto bytes = read_to_end(fd->get(), max_text_file_bytes);
    if (!bytes && bytes.error().code == EFBIG) {
        // The file grew past the limit while it was read.
        auto grown = file_status_of(fd->get());
        return OpenResult{.kind = OpenKind::too_large, .size = grown ? grown->size : max_text_file_bytes + 1};
    }
    if (!bytes) return fail(bytes.error());

    const auto detected = detect_text_encoding(*bytes);
    if (!detected || !decodes_losslessly(*bytes, *detected)) return OpenResult{.kind = OpenKind::binary};
    if (status->size > max_unasked_text_file_bytes && large == LargeFile::ask) return OpenResult{.kind = OpenKind::large, .size = status->size};

    auto decoded = decode_text(std::move(*bytes), *detected);
    return OpenResult{.kind = OpenKind::text, .text = std::move(decoded.text), .format = decoded.format, .stamp = stamp};
}

Result<SaveResult> save_text_file(std::string_view root, std::string_view relative, std::string_view text,
                                  const TextFormat& format, const std::optional<Stamp>& expected, SavesInPlace& in_place) {
    auto target = resolve_file_target(root, relative);
    if (!target) return fail(target.error());

    std::optional<FileStatus> current;
    if (auto status = file_status(*target)) {
        current = *status;
    } else if (status.error().code != ENOENT) {
        return fail(status.error());
    }

    if (expected && !current) return SaveResult{.kind = SaveKind::missing};
    if (current && (!expected || *expected != stamp_of(*current))) return SaveResult{.kind = SaveKind::conflict};

    std::string encoded;
    std::string_view bytes = text;
    if (!encodes_as_is(format)) {
        auto encoding = encode_text(text, format);
        if (!encoding) return fail(encoding.error());
        encoded = std::move(*encoding);
        bytes = encoded;
    }
    // Text that encodes to nothing but zero bytes is what a broken editor state produces, not
    // what a user meant to keep.
    if (!text.empty() && holds_only_zero_bytes(bytes)) {
        return fail("Save aborted: the encoded content is empty. The file on disk is unchanged.");
    }

    if (auto replaced = replace_file(*target, bytes, current, in_place); !replaced) {
        // Deleted while its new content was written: the editor hears what it hears when the
        // file is missing from the start.
        if (current && replaced.error().code == ENOENT) return SaveResult{.kind = SaveKind::missing};
        return fail(replaced.error());
    }
    auto stamp = file_stamp(*target);
    if (!stamp) return fail(stamp.error());
    return SaveResult{.kind = SaveKind::saved, .stamp = std::move(*stamp)};
}

Result<std::optional<Stamp>> stat_file(std::string_view root, std::string_view relative) {
    auto target = resolve_file_target(root, relative);
    if (!target) return fail(target.error());
    auto stamp = file_stamp(*target);
    if (!stamp) return std::optional<Stamp>{};
    return std::optional<Stamp>(std::move(*stamp));
}

ordered_json stamp_json(const Stamp& stamp) { return ordered_json{{"mtime", stamp.mtime}, {"size", stamp.size}}; }

ordered_json text_format_json(const TextFormat& format) {
    return ordered_json{{"encoding", encoding_name(format.encoding)}, {"bom", format.bom}, {"eol", eol_name(format.eol)}};
}

ordered_json open_result_json(const OpenResult& result) {
    switch (result.kind) {
        case OpenKind::text:
            return ordered_json{{"kind", "text"}, {"text", result.text}, {"format", text_format_json(result.format)}, {"stamp", stamp_json(result.stamp)}};
        case OpenKind::binary: return ordered_json{{"kind", "binary"}};
        case OpenKind::large: return ordered_json{{"kind", "large"}, {"size", result.size}};
        case OpenKind::too_large: return ordered_json{{"kind", "tooLarge"}, {"size", result.size}};
    }
    return ordered_json{{"kind", "binary"}};
}

ordered_json save_result_json(const SaveResult& result) {
    switch (result.kind) {
        case SaveKind::saved: return ordered_json{{"kind", "saved"}, {"stamp", stamp_json(result.stamp)}};
        case SaveKind::conflict: return ordered_json{{"kind", "conflict"}};
        case SaveKind::missing: return ordered_json{{"kind", "missing"}};
    }
    return ordered_json{{"kind", "conflict"}};
}

Result<TextFormat> text_format_from_json(const json& value) {
    if (!value.is_object()) return fail(found_expected(value, "an object with \"encoding\", \"bom\" and \"eol\""));
    auto encoding = required_string_member(value, "encoding");
    if (!encoding) return fail(encoding.error());
    auto bom = required_member(value, "bom");
    if (!bom) return fail(bom.error());
    if (!(*bom)->is_boolean()) return fail(fmt::format("\"bom\": {}", found_expected(**bom, "a boolean")));
    auto eol = required_string_member(value, "eol");
    if (!eol) return fail(eol.error());

    TextFormat format;
    auto known_encoding = encoding_from_name(*encoding);
    if (!known_encoding) return fail(fmt::format("\"encoding\": \"{}\" is not utf8, utf16le, utf16be or windows1252", *encoding));
    auto known_eol = eol_from_name(*eol);
    if (!known_eol) return fail(fmt::format("\"eol\": \"{}\" is not crlf or lf", *eol));
    format.encoding = *known_encoding;
    format.bom = (*bom)->get<bool>();
    format.eol = *known_eol;
    return format;
}

Result<std::optional<Stamp>> expected_stamp_from_json(const json& value) {
    if (value.is_null()) return std::optional<Stamp>{};
    Stamp stamp;
    if (value.is_object()) {
        auto mtime = required_string_member(value, "mtime");
        if (!mtime) return fail(mtime.error());
        auto size = required_member(value, "size");
        if (!size) return fail(size.error());
        auto number = unsigned_from_json(**size, "\"size\"");
        if (!number) return fail(number.error());
        stamp = Stamp{std::move(*mtime), *number};
    } else if (value.is_array() && value.size() == 2) {
        if (!value[0].is_string()) return fail(fmt::format("the first item: {}", found_expected(value[0], "a string")));
        auto number = unsigned_from_json(value[1], "the second item");
        if (!number) return fail(number.error());
        stamp = Stamp{value[0].get<std::string>(), *number};
    } else {
        return fail(found_expected(value, "a stamp object, a list [mtime, size] or null"));
    }
    return std::optional<Stamp>(std::move(stamp));
}

}  // namespace quorvane
