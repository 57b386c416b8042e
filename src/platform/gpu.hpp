#pragma once
// Whether this machine can draw with a graphics processor.

#include <filesystem>

namespace quorvane {

// True when the kernel offers a GPU render node (renderD*) in `dri_folder`. Without one, OpenGL
// is emulated on the processor: the web view's composited drawing and WebGL then cost the web
// process well over a hundred MiB and draw no faster than plain software drawing.
bool has_gpu_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace quorvane
