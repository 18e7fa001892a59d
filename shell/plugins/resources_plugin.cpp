// The resources plugin: the shell hands out no resources, so closing one has nothing to do.
#include "shell/plugins/core_plugins.hpp"

namespace qdrc::shell {

Plugin make_resources_plugin() {
  return providing_only(CommandTable(
      "resources",
      {plugin_command("close", answering([]() -> nlohmann::json { return nullptr; }))}));
}

}  // namespace qdrc::shell
