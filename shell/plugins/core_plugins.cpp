/*
 * Builds the list of the shell's own plugins and turns a command table into a plugin: a call whose
 * name the table holds runs there, and the rest are rejected with a text naming the plugin and
 * command.
 */
#include "shell/plugins/core_plugins.hpp"

#include <memory>
#include <utility>

namespace qdrc::shell {

std::string not_provided_text(const std::string& plugin, const std::string& command) {
  return "The shell does not provide plugin:" + plugin + "|" + command;
}

Plugin providing_only(CommandTable table) {
  Plugin plugin;
  plugin.name = table.plugin();
  // The handler shares ownership of the table, which therefore outlives this function.
  plugin.handle = [table =
                       std::make_shared<const CommandTable>(std::move(table))](PluginCall& call) {
    if (!table->handle(call))
      call.responder.reject(not_provided_text(table->plugin(), call.command));
    // A refused call has been answered too.
    return true;
  };
  return plugin;
}

std::vector<Plugin> make_core_plugins(const ShellRuntimePtr& runtime, const AppContext&) {
  ShellRuntime* rt = runtime.get();
  std::vector<Plugin> plugins;
  plugins.push_back(make_path_plugin());
  plugins.push_back(make_event_plugin(rt));
  plugins.push_back(make_window_plugin(rt));
  plugins.push_back(make_webview_plugin(rt));
  plugins.push_back(make_app_plugin(rt));
  plugins.push_back(make_resources_plugin());
  plugins.push_back(make_image_plugin());
  plugins.push_back(make_menu_plugin());
  plugins.push_back(make_tray_plugin());
  return plugins;
}

}  // namespace qdrc::shell
