#include "platform/memory.hpp"

#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvane {
namespace {

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// As after a large document went through: many blocks under the tuned thresholds, freed, with one
// block still in use above them so the heap's top can't simply shrink. The freed memory stays
// with the process until it is released.
TEST(MemoryRelease, GivesFreedDocumentMemoryBackToTheSystem) {
    tune_allocator_for_documents();
    constexpr std::size_t block = 256 * 1024;
    constexpr std::size_t blocks = 320;  // 80 MiB
    std::vector<std::unique_ptr<char[]>> freed;
    for (std::size_t i = 0; i < blocks; ++i) {
        freed.push_back(std::make_unique_for_overwrite<char[]>(block));
        for (std::size_t at = 0; at < block; at += 4096) freed.back()[at] = 1;
    }
    auto kept = std::make_unique_for_overwrite<char[]>(block);
    kept[0] = 1;
    freed.clear();
    const std::size_t before = resident_bytes();

    release_free_memory();

    const std::size_t after = resident_bytes();
    EXPECT_GT(before, after);
    EXPECT_GE(before - after, 60u * 1024 * 1024) << "resident before " << before << ", after " << after;
}

}  // namespace
}  // namespace quorvane
