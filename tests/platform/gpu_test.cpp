/*
 * Checks has_gpu_render_node on temporary folders holding empty files named like DRI device nodes,
 * and on a path that does not exist.
 */
#include "platform/gpu.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;

TEST(GpuRenderNode, FoundOnlyWhereTheKernelOffersOne) {
    struct Case {
        const char* what;
        std::vector<std::string> nodes;
        bool expected;
    };
    // Only the cases holding a renderD name expect true; card0 and by-path alone do not count.
    const Case cases[] = {
        {"no nodes", {}, false},
        {"a display card alone", {"card0"}, false},
        {"a card and its render node", {"card0", "renderD128"}, true},
        {"a second render node", {"by-path", "renderD129"}, true},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so no node from an earlier case is seen.
        TempFolder dri;
        for (const std::string& node : c.nodes) testing::write_text(dri / node, "");
        EXPECT_EQ(has_gpu_render_node(dri.path()), c.expected) << c.what;
    }
}

TEST(GpuRenderNode, NoneWithoutTheFolder) {
    TempFolder temp;
    EXPECT_FALSE(has_gpu_render_node(temp / "dri"));
}

}  // namespace
}  // namespace quorvane
