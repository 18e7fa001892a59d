// The dialog plugin: the desktop's native file chooser (open, save, with the filters, multiple
// choice and folder choice the page passes) and message dialogs (message, ask, confirm). Its
// page script lets the page's alert() and confirm() go through the plugin.
#pragma once

#include "shell/plugin.hpp"
#include "shell/shell_runtime.hpp"

namespace qdrc::shell {

Plugin make_dialog_plugin(const ShellRuntimePtr& runtime);

}  // namespace qdrc::shell
