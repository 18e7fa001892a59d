// The opener plugin: web and mail links and finished files open in the desktop's default
// application; "Show in folder" asks the desktop's file manager to show the file selected
// (org.freedesktop.FileManager1.ShowItems), falling back to opening its folder.
//
// open_url admits only URLs of the opener's scope, open_path only the output files of the
// queue's jobs (asked of the core at the time of the call); reveal_item_in_dir consults
// no scope, and takes at most kMaxRevealPaths paths in one call (each is asked about on its
// mount's file-call lane, one after the other). Its page script sends qualifying link clicks to
// open_url.
#pragma once

#include <cstddef>
#include <string>

#include "shell/transport/plugin.hpp"
#include "shell/transport/shell_runtime.hpp"

namespace qdrc::shell {

// The page reveals one output at a time; a file manager shows no more than a window's worth.
inline constexpr std::size_t kMaxRevealPaths = 64;

inline std::string too_many_reveal_paths_text(std::size_t given) {
  return "reveal_item_in_dir takes at most " + std::to_string(kMaxRevealPaths) +
         " paths in one call (" + std::to_string(given) + " given)";
}

Plugin make_opener_plugin(const ShellRuntimePtr& runtime);

}  // namespace qdrc::shell
