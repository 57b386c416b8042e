#include "platform/gpu.hpp"

#include <string_view>
#include <system_error>

namespace quorvane {

bool has_gpu_render_node(const std::filesystem::path& dri_folder) {
    std::error_code error;
    // A folder that can't be read offers no node we could use.
    for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end; it.increment(error)) {
        // card* nodes are for display control; drawing goes through a render node.
        if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace quorvane
