// Whether this machine has a GPU the window could draw with.
#pragma once

#include <filesystem>

namespace qdrc::shell {

// True when `dev` (the device folder, "/dev" outside tests) holds a DRM render node
// ("dri/renderD*") or the device of a driver that brings its own GL without one
// ("nvidia0", "nvidia1", ...). Without either, every GL context on the machine is drawn by the
// GL library's software rasteriser.
bool has_gpu_device(const std::filesystem::path& dev = "/dev");

}  // namespace qdrc::shell
