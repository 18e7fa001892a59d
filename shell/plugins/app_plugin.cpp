// The app plugin: the program's read-only facts (version, name, identifier, the web engine's
// version) and the answers of a desktop program with one window and no package kind.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/plugins/core_plugins.hpp"

namespace qdrc::shell {

namespace {

using nlohmann::json;

json engine_version() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

json nothing() {
  return nullptr;
}

}  // namespace

Plugin make_app_plugin(const ShellRuntime* rt) {
  return providing_only(CommandTable(
      "app",
      {
          plugin_command("version", answering([rt]() -> json { return rt->about.version; })),
          plugin_command("name", answering([rt]() -> json { return rt->about.product_name; })),
          plugin_command("identifier", answering([rt]() -> json { return rt->about.identifier; })),
          plugin_command("shell_version", answering(engine_version)),
          // Installed by the build's install rules (or run from the build folder): no
          // package kind.
          plugin_command("bundle_type", answering(nothing)),
          plugin_command("supports_multiple_windows", answering([]() -> json { return false; })),
          // The application-level events of mobile platforms never fire on a desktop.
          plugin_command("register_listener", answering(nothing)),
          plugin_command("remove_listener", answering(nothing)),
      }));
}

}  // namespace qdrc::shell
