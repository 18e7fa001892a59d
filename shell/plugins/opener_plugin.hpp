// The opener plugin: web and mail links and finished files open in the desktop's default
// application; "Show in folder" asks the desktop's file manager to show the file selected
// (org.freedesktop.FileManager1.ShowItems), falling back to opening its folder.
//
// open_url admits only URLs of the opener's scope, open_path only the output files of the
// queue's jobs (asked of the core at the time of the call); reveal_item_in_dir consults
// no scope. Its page script sends qualifying link clicks to open_url.
#pragma once

#include "shell/plugin.hpp"
#include "shell/shell_runtime.hpp"

namespace qdrc::shell {

Plugin make_opener_plugin(const ShellRuntimePtr& runtime);

}  // namespace qdrc::shell
