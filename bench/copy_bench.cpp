// A copy between two Workfolders through the dispatcher, as the page makes it (fs_transfer_plan,
// then fs_transfer_run), against cp -r of the same tree, each followed by sync so that both
// figures include getting the bytes onto the disk:
//   1 GiB in 4 x 64 MiB, 64 x 4 MiB, 1,024 x 256 KiB and 16,384 x 16 KiB files
//   page cache warm (the source was just read), and cold where the kernel lets this program
//   drop its caches (root, and /proc/sys/vm writable)
//
//   copy_bench [--reps N]
//
// The tree is made once in a scratch folder, every copy is removed before the next, and the
// scratch folder goes at the end.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench_support.hpp"


namespace quorvane {
namespace {

using namespace bench;

const std::string one_id = "9d4a3c5b-6e7f-4081-9c92-a3b4c5d6e7f8";
const std::string two_id = "ae5b4d6c-7f80-4192-8da3-b4c5d6e7f809";
constexpr auto answer_timeout = std::chrono::seconds(600);

// Files of varied bytes, so that no layer below can skip or shrink them.
std::uint64_t make_tree(const fs::path& root) {
    std::vector<char> block(64u << 20);
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(block.data() + i, &x, 8);
    }
    struct Group {
        const char* folder;
        int count;
        std::size_t bytes;
    };
    const Group groups[] = {{"huge", 4, 64u << 20}, {"large", 64, 4u << 20}, {"medium", 1024, 256u << 10}, {"small", 16384, 16u << 10}};
    std::uint64_t total = 0;
    std::size_t offset = 0;
    for (const auto& g : groups) {
        for (int i = 0; i < g.count; ++i) {
            // Small files go 512 to a folder, as a source tree or a photo library holds them.
            const auto folder = root / g.folder / fmt::format("part-{:02}", i / 512);
            fs::create_directories(folder);
            if (offset + g.bytes > block.size()) offset = 0;
            std::ofstream(folder / fmt::format("file-{:05}.bin", i), std::ios::binary).write(block.data() + offset, static_cast<std::streamsize>(g.bytes));
            offset += 4099;
            total += g.bytes;
        }
    }
    return total;
}

// Whether the page cache may be emptied here; the answer decides if the cold rows are run.
bool drop_caches() {
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ::write(fd, "3\n", 2) == 2;
    ::close(fd);
    return done;
}

struct Split {
    double plan = 0, copy = 0, sync = 0;
    double total() const { return plan + copy + sync; }
};

int run(int argc, char** argv) {
    const int reps = static_cast<int>(number_after(argc, argv, "--reps", 3));

    ScratchFolder scratch;
    const fs::path data = use_scratch_data(scratch);
    const fs::path one = scratch.path() / "one";
    const fs::path two = scratch.path() / "two";
    const fs::path by_cp = scratch.path() / "by-cp";
    fs::create_directories(data);
    fs::create_directories(two);
    fs::create_directories(by_cp);
    fmt::print("making the 1 GiB tree...\n");
    const std::uint64_t bytes = make_tree(one / "tree");
    run_quietly({"sync"});
    seed_workfolders(data, {{one_id, "One", one}, {two_id, "Two", two}});

    // The progress events of a copy are not what is measured: a shell that drops them will do.
    auto dispatcher = make_dispatcher(load_app_state(data, sweep_orphan_processes(data)), std::make_shared<HeadlessShell>());

    const nlohmann::json sources = nlohmann::json::array({{{"workfolderId", one_id}, {"path", "tree"}}});
    const nlohmann::json target = {{"workfolderId", two_id}, {"path", ""}};
    int job = 0;
    const auto ours = [&]() {
        Split split;
        auto planned = call(dispatcher, "fs_transfer_plan", {{"kind", "copy"}, {"sources", sources}, {"target", target}}, answer_timeout);
        split.plan = planned.ms;
        if (planned.value["totals"]["bytes"] != bytes) fmt::print(stderr, "the plan counts {} bytes\n", planned.value["totals"]["bytes"].dump());
        auto ran = call(dispatcher, "fs_transfer_run",
                        {{"jobId", fmt::format("bench-{}", ++job)}, {"kind", "copy"}, {"sources", sources}, {"target", target}, {"resolutions", {nullptr}}}, answer_timeout);
        split.copy = ran.ms;
        if (!ran.value["errors"].empty() || !ran.value["skipped"].empty()) fmt::print(stderr, "the copy answered {}\n", ran.value.dump());
        split.sync = run_quietly({"sync"});
        return split;
    };
    const auto theirs = [&]() {
        Split split;
        split.copy = run_quietly({"cp", "-r", (one / "tree").string(), (by_cp / "tree").string()});
        split.sync = run_quietly({"sync"});
        return split;
    };
    // Each copy starts from an empty target, with nothing of the last one left to write out.
    const auto clear = [&]() {
        fs::remove_all(two / "tree");
        fs::remove_all(by_cp / "tree");
        run_quietly({"sync"});
    };

    const bool cold_allowed = drop_caches();
    struct Rows {
        std::vector<Split> ours, theirs;
    };
    Rows warm, cold;
    // Read once so that the warm rows start warm.
    run_quietly({"cp", "-r", (one / "tree").string(), (by_cp / "tree").string()});
    clear();
    // The two sides take turns going first, so that neither always meets the other's write-back.
    for (int i = 0; i < reps; ++i) {
        const bool ours_first = i % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool mine = (side == 0) == ours_first;
            (mine ? warm.ours : warm.theirs).push_back(mine ? ours() : theirs());
            clear();
        }
        if (!cold_allowed) continue;
        for (int side = 0; side < 2; ++side) {
            const bool mine = (side == 0) == ours_first;
            drop_caches();
            (mine ? cold.ours : cold.theirs).push_back(mine ? ours() : theirs());
            clear();
        }
    }
    dispatcher.shut_down();

    const auto med = [](const std::vector<Split>& v, double Split::*part) {
        std::vector<double> values;
        for (const auto& s : v) values.push_back(s.*part);
        return median(values);
    };
    const auto totals = [](const std::vector<Split>& v) {
        std::vector<double> values;
        for (const auto& s : v) values.push_back(s.total());
        return values;
    };
    const auto med_total = [&](const std::vector<Split>& v) { return median(totals(v)); };
    fmt::print("copy of a {:.2f} GiB tree (17,476 files) between two Workfolders, median of {} runs taking turns   [load average {}]\n\n",
               static_cast<double>(bytes) / (1u << 30), reps, load_average());
    fmt::print("{:<34} {:>9} {:>9} {:>9} {:>9} {:>9} {:>7}\n", "", "plan ms", "copy ms", "sync ms", "total ms", "MB/s", "ratio");
    const auto rows = [&](const char* cache, const Rows& r) {
        const double mine = med_total(r.ours), cp = med_total(r.theirs);
        fmt::print("{:<34} {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f} {:>6.2f}x\n", fmt::format("fs_transfer_run + sync, {}", cache),
                   med(r.ours, &Split::plan), med(r.ours, &Split::copy), med(r.ours, &Split::sync), mine,
                   static_cast<double>(bytes) / 1e6 / (mine / 1000), mine / cp);
        fmt::print("{:<34} {:>9} {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f}\n", fmt::format("cp -r + sync, {}", cache), "", med(r.theirs, &Split::copy),
                   med(r.theirs, &Split::sync), cp, static_cast<double>(bytes) / 1e6 / (cp / 1000));
        fmt::print("  totals: ours {}, cp -r {}\n", spread(totals(r.ours), "ms"), spread(totals(r.theirs), "ms"));
        return mine / cp;
    };
    const double warm_ratio = rows("warm", warm);
    double cold_ratio = 0;
    if (cold_allowed) cold_ratio = rows("cold", cold);
    else fmt::print("cold: not run, the page cache cannot be dropped here (/proc/sys/vm/drop_caches is not writable)\n");
    fmt::print("load average at the end: {}\n", load_average());
    fmt::print("\nwithin 1.1x of cp -r: warm {:.2f}x, {}", warm_ratio, warm_ratio <= 1.1 ? "met" : "MISSED");
    if (cold_allowed) fmt::print("; cold {:.2f}x, {}", cold_ratio, cold_ratio <= 1.1 ? "met" : "MISSED");
    fmt::print("\n");
    return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::run(argc, argv); }
