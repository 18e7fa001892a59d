// The shell's own plugins, one file each: path, event, window, webview, app, resources, image,
// menu and tray.
//
// What the page and the plugins' page scripts use works for real (event subscription and
// emission, the app's read-only queries, the window and web-view queries, path arithmetic).
// Commands that the permission table grants but that nothing of this program calls and that
// have no meaning for its one fixed window (menus, tray icons, images, setters) answer
// "The shell does not provide plugin:<plugin>|<command>": each plugin is a command table
// (shell/transport/plugin_commands.hpp) whose missing names are refused that way.
#pragma once

#include <string>
#include <vector>

#include "shell/context/app_context.hpp"
#include "shell/transport/plugin.hpp"
#include "shell/transport/plugin_commands.hpp"
#include "shell/transport/shell_runtime.hpp"

namespace qdrc::shell {

// "The shell does not provide {full name}"
std::string not_provided_text(const std::string& plugin, const std::string& command);

// A plugin over `table` whose every other command is refused with not_provided_text.
Plugin providing_only(CommandTable table);

// The runtime outlives the plugins' calls: the plugins hold it by its plain pointer.
Plugin make_path_plugin();
Plugin make_event_plugin(ShellRuntime* rt);
Plugin make_window_plugin(ShellRuntime* rt);
Plugin make_webview_plugin(ShellRuntime* rt);
Plugin make_app_plugin(const ShellRuntime* rt);
Plugin make_resources_plugin();
Plugin make_image_plugin();
Plugin make_menu_plugin();
Plugin make_tray_plugin();

// In registration order: path, event, window, webview, app, resources, image, menu, tray.
std::vector<Plugin> make_core_plugins(const ShellRuntimePtr& runtime, const AppContext& context);

}  // namespace qdrc::shell
