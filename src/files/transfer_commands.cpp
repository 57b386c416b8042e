#include "files/transfer_commands.hpp"

#include <fmt/core.h>

#include "files/transfer_plan.hpp"
#include "files/transfer_run.hpp"
#include "platform/try.hpp"

namespace quorvane {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Result<TransferKind> read_kind(const CommandArgs& args) {
    // Checked by hand: g++ 12 takes the short string TRY would give for uninitialised here.
    auto text = args.string("kind");
    if (!text) return fail(text.error());
    if (*text == "copy") return TransferKind::copy;
    if (*text == "move") return TransferKind::move;
    return fail(args.refused("kind", "expected one of \"copy\", \"move\""));
}

// Both keys are required; other keys are left alone, as a newer page may send more.
Result<ItemRef> item_ref_from_json(const json& value) {
    if (!value.is_object()) return fail(found_expected(value, "an object with \"workfolderId\" and \"path\""));
    auto workfolder_id = TRY(required_string_member(value, "workfolderId"));
    auto path = TRY(required_string_member(value, "path"));
    return ItemRef{.workfolder_id = std::move(workfolder_id), .path = std::move(path)};
}

Result<ItemRef> read_item_ref(const CommandArgs& args, std::string_view key) {
    auto value = TRY(args.take_value(key));
    auto ref = item_ref_from_json(value);
    if (!ref) return fail(args.refused(key, ref.error().message));
    return ref;
}

// A list argument whose elements each read by the function given.
template <class T>
Result<std::vector<T>> read_list(const CommandArgs& args, std::string_view key, Result<T> (*read)(const json&)) {
    auto value = TRY(args.take_value(key));
    if (!value.is_array()) return fail(args.refused(key, found_expected(value, "a list")));
    std::vector<T> list;
    list.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto element = read(value[i]);
        if (!element) return fail(args.refused(key, fmt::format("element {}: {}", i, element.error().message)));
        list.push_back(std::move(*element));
    }
    return list;
}

Result<std::optional<Resolution>> resolution_from_json(const json& value) {
    if (value.is_null()) return std::optional<Resolution>{};
    if (value == "replace") return Resolution::replace;
    if (value == "skip") return Resolution::skip;
    if (value == "keepBoth") return Resolution::keep_both;
    if (value.is_string()) return fail(fmt::format("found \"{}\", expected \"replace\", \"skip\", \"keepBoth\" or null", value.get<std::string>()));
    return fail(found_expected(value, "\"replace\", \"skip\", \"keepBoth\" or null"));
}

ordered_json plan_json(const TransferPlan& plan) {
    ordered_json items = ordered_json::array();
    for (const auto& item : plan.items) {
        items.push_back(ordered_json{{"name", item.name}, {"dir", item.dir}, {"missing", item.missing}, {"conflict", item.conflict}, {"unchanged", item.unchanged}});
    }
    return ordered_json{{"items", std::move(items)}, {"totals", ordered_json{{"files", plan.totals.files}, {"bytes", plan.totals.bytes}}}};
}

ordered_json result_json(const TransferResult& result) {
    return ordered_json{{"skipped", result.skipped}, {"errors", result.errors}, {"canceled", result.canceled}, {"created", result.created}};
}

// What both transfer commands are asked: the kind, the sources and the target, read in that order.
struct TransferRequest {
    TransferKind kind;
    std::vector<ItemRef> sources;
    ItemRef target;
};

Result<TransferRequest> read_request(const CommandArgs& args) {
    auto kind = TRY(read_kind(args));
    auto sources = TRY(read_list(args, "sources", item_ref_from_json));
    auto target = TRY(read_item_ref(args, "target"));
    return TransferRequest{kind, std::move(sources), std::move(target)};
}

Result<BlockingBody> fs_transfer_plan(const CommandArgs& args, CommandContext& ctx) {
    auto request = TRY(read_request(args));
    // The Workfolders are looked up in the body: the Workfolder List lock may be held while its
    // store is written, and the front half must not wait on the disk.
    return BlockingBody([state = ctx.state, request = std::move(request)]() -> CommandResult {
        auto prepared = TRY(prepare_transfer(*state, request.sources, request.target));
        return to_json_text(plan_json(plan_transfer(prepared, request.kind)));
    });
}

// A running job's cancel flag in the application state. It is entered in the front half, in
// the order of the page's calls, so that a cancel sent after the run always finds it; it leaves
// when the body ends, or when the body is dropped without running.
class JobEntry {
public:
    JobEntry(std::shared_ptr<FilesState> files, std::string id) : m_files(std::move(files)), m_id(std::move(id)) {
        m_files->transfers.with([&](auto& transfers) { transfers[m_id] = m_flag; });
    }
    ~JobEntry() { end(); }
    JobEntry(const JobEntry&) = delete;
    JobEntry& operator=(const JobEntry&) = delete;

    const std::string& id() const { return m_id; }
    const std::shared_ptr<std::atomic<bool>>& flag() const { return m_flag; }

    void end() {
        if (!m_files) return;
        // A newer job under the same id keeps its own entry.
        m_files->transfers.with([&](auto& transfers) {
            if (auto it = transfers.find(m_id); it != transfers.end() && it->second == m_flag) transfers.erase(it);
        });
        m_files.reset();
    }

private:
    std::shared_ptr<FilesState> m_files;
    std::string m_id;
    std::shared_ptr<std::atomic<bool>> m_flag = std::make_shared<std::atomic<bool>>(false);
};

Result<BlockingBody> fs_transfer_run(const CommandArgs& args, CommandContext& ctx) {
    auto job_id = TRY(args.string("jobId"));
    auto request = TRY(read_request(args));
    auto resolutions = TRY(read_list(args, "resolutions", resolution_from_json));

    auto entry = std::make_shared<JobEntry>(ctx.state->files, std::move(job_id));
    return BlockingBody([state = ctx.state, events = std::shared_ptr<EventSink>(ctx.shell), entry, request = std::move(request),
                         resolutions = std::move(resolutions)]() -> CommandResult {
        // Ended before the reply, also when the body throws: a job that has answered is over.
        struct EndsJob {
            JobEntry& entry;
            ~EndsJob() { entry.end(); }
        } ends_job{*entry};
        auto prepared = TRY(prepare_transfer(*state, request.sources, request.target));
        TransferJob job(entry->id(), entry->flag(), events);
        auto result = TRY(run_transfer(job, prepared, request.kind, resolutions));
        return to_json_text(result_json(result));
    });
}

CommandResult fs_transfer_cancel(const CommandArgs& args, CommandContext& ctx) {
    auto job_id = TRY(args.string("jobId"));
    // An id without a running job is no error: the job may have ended just before.
    ctx.state->files->transfers.with([&](auto& transfers) {
        if (auto it = transfers.find(job_id); it != transfers.end()) it->second->store(true);
    });
    return json_null();
}

}  // namespace

void add_transfer_commands(CommandTable& table) {
    table.add_async("fs_transfer_plan", fs_transfer_plan);
    table.add_async("fs_transfer_run", fs_transfer_run);
    table.add_sync("fs_transfer_cancel", fs_transfer_cancel);
}

void cancel_all_transfers(FilesState& files) {
    files.transfers.with([](auto& jobs) {
        for (auto& [id, cancel] : jobs) cancel->store(true);
    });
}

}  // namespace quorvane
