/*
 * Looks for GPU device nodes by file name alone, without opening any of them.
 */
#include "shell/window/gpu_device.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

namespace qdrc::shell {

namespace {

// A missing or unreadable folder counts as having no match: the error code ends the loop instead
// of throwing.
bool any_entry(const std::filesystem::path& dir, bool (*matches)(const std::string&)) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (matches(it->path().filename().string())) return true;
  }
  return false;
}

bool is_render_node(const std::string& name) {
  return name.starts_with("renderD");
}

bool is_nvidia_device(const std::string& name) {
  constexpr std::string_view kPrefix = "nvidia";
  // "nvidia0" passes, "nvidiactl" does not. The bare prefix is refused here because all_of is true
  // for an empty range.
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool has_gpu_device(const std::filesystem::path& dev) {
  return any_entry(dev / "dri", is_render_node) || any_entry(dev, is_nvidia_device);
}

}  // namespace qdrc::shell
