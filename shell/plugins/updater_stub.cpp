/*
 * Builds a stateless plugin whose handler rejects each call at once, without reading its command
 * or arguments.
 */
#include "shell/plugins/updater_stub.hpp"

namespace qdrc::shell {

Plugin make_updater_stub_plugin() {
  Plugin plugin;
  plugin.name = "updater";
  plugin.handle = [](PluginCall& call) {
    call.responder.reject(kUpdaterUnavailableText);
    return true;
  };
  return plugin;
}

}  // namespace qdrc::shell
