#include "files/text_file_commands.hpp"

#include "files/path_guard.hpp"
#include "files/text_files.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

using nlohmann::json;

// An opened document as the page receives it. The text, which may be a whole 50 MB file, is
// carried apart from the rest of the record, which goes through the JSON library: the window
// writes it into the answer's JSON, or hands it to the page on its own without parsing it there.
CommandResult open_answer(Result<OpenResult> result) {
    if (!result) return fail(result.error());
    if (result->kind != OpenKind::text) return to_json_text(open_result_json(*result));
    std::string reply = R"({"kind":"text","text":)";
    const std::size_t text_at = reply.size();
    reply += "null";
    reply += R"(,"format":)";
    reply += to_json_text(text_format_json(result->format)).text;
    reply += R"(,"stamp":)";
    reply += to_json_text(stamp_json(result->stamp)).text;
    reply += '}';
    return JsonText{.text = std::move(reply), .apart = std::move(result->text), .apart_at = text_at};
}

// The Workfolder is looked up in the body, not in the front half: the Workfolder List lock may
// be held while its store is written, and the front half must not wait on the disk.
template <class Work>
BlockingBody with_workfolder(CommandContext& ctx, std::string id, Work work) {
    return BlockingBody([state = ctx.state, id = std::move(id), work = std::move(work)]() -> CommandResult {
        auto workfolder = TRY(resolve_workfolder(*state, id));
        return work(workfolder.path);
    });
}

Result<BlockingBody> file_open_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("workfolderId"));
    auto path = TRY(args.string("path"));
    auto force = TRY(args.boolean("force"));
    const LargeFile large = force ? LargeFile::open : LargeFile::ask;
    return with_workfolder(ctx, std::move(id), [path = std::move(path), large](const std::string& root) {
        return open_answer(open_text_file(root, path, large));
    });
}

Result<BlockingBody> file_save_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("workfolderId"));
    auto path = TRY(args.string("path"));
    // The text may be a whole document: it is moved out of the arguments, never copied.
    auto text_value = TRY(args.take_value("text"));
    if (!text_value.is_string()) {
        return fail(args.refused("text", "found " + describe_json_value(text_value) + ", expected a string"));
    }
    std::string text = std::move(text_value.get_ref<std::string&>());
    auto format_value = TRY(args.take_value("format"));
    auto format = text_format_from_json(format_value);
    if (!format) return fail(args.refused("format", format.error().message));
    // A missing key reads as null: the editor knows of no file there.
    Result<std::optional<Stamp>> expected = std::optional<Stamp>{};
    if (auto expected_value = args.take_value("expected")) expected = expected_stamp_from_json(*expected_value);
    if (!expected) return fail(args.refused("expected", expected.error().message));

    if (text.size() > max_text_file_bytes) return fail("The file is too large to save.");
    return with_workfolder(ctx, std::move(id),
                           [path = std::move(path), text = std::move(text), format = *format, expected = std::move(*expected),
                            files = ctx.state->files](const std::string& root) {
                               return command_answer(save_text_file(root, path, text, format, expected, files->saves_in_place), save_result_json);
                           });
}

Result<BlockingBody> file_stat_command(const CommandArgs& args, CommandContext& ctx) {
    auto id = TRY(args.string("workfolderId"));
    auto path = TRY(args.string("path"));
    return with_workfolder(ctx, std::move(id), [path = std::move(path)](const std::string& root) {
        return command_answer(stat_file(root, path), [](const std::optional<Stamp>& stamp) {
            return stamp ? stamp_json(*stamp) : nlohmann::ordered_json(nullptr);
        });
    });
}

}  // namespace

void add_text_file_commands(CommandTable& table) {
    table.add_async("file_open", file_open_command);
    table.add_async("file_save", file_save_command);
    table.add_async("file_stat", file_stat_command);
}

}  // namespace quorvane
