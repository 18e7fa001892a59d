// The shell's own plugins: event, app, window, webview, path, resources, image, menu and tray.
//
// What the page and the plugins' page scripts use works for real (event subscription and
// emission, the app's read-only queries, the window and web-view queries, path arithmetic).
// Commands that the permission table grants but that nothing of this program calls and that
// have no meaning for its one fixed window (menus, tray icons, images, setters) answer
// "The shell does not provide plugin:<plugin>|<command>".
#pragma once

#include <string>
#include <vector>

#include "shell/context/app_context.hpp"
#include "shell/plugin.hpp"
#include "shell/shell_runtime.hpp"

namespace qdrc::shell {

// "The shell does not provide {full name}"
std::string not_provided_text(const std::string& plugin, const std::string& command);

// In registration order: path, event, window, webview, app, resources, image, menu, tray.
std::vector<Plugin> make_core_plugins(const ShellRuntimePtr& runtime, const AppContext& context);

}  // namespace qdrc::shell
