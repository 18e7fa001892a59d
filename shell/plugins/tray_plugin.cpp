// The tray plugin: tray icons, which the program never shows (it lives in its one window).
// Every command the permission table grants is refused as not provided.
#include "shell/plugins/core_plugins.hpp"

namespace qdrc::shell {

Plugin make_tray_plugin() {
  return providing_only(CommandTable("tray", {}));
}

}  // namespace qdrc::shell
