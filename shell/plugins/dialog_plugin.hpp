// The dialog plugin: the desktop's native file chooser (open, save, with the filters, multiple
// choice and folder choice the page passes) and message dialogs (message, ask, confirm). Its
// page script lets the page's alert() and confirm() go through the plugin. One dialog shows at a
// time: a call while one is showing is refused with kDialogShowingText.
#pragma once

#include "shell/transport/plugin.hpp"
#include "shell/transport/shell_runtime.hpp"

namespace qdrc::shell {

inline constexpr const char* kDialogShowingText =
    "Another dialog is open: only one is shown at a time, so this one was not opened";

Plugin make_dialog_plugin(const ShellRuntimePtr& runtime);

}  // namespace qdrc::shell
