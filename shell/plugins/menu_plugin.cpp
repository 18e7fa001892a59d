// The menu plugin: native menus, which the window has none of (its page draws what it
// offers). Every command the permission table grants is refused as not provided.
#include "shell/plugins/core_plugins.hpp"

namespace qdrc::shell {

Plugin make_menu_plugin() {
  return providing_only(CommandTable("menu", {}));
}

}  // namespace qdrc::shell
