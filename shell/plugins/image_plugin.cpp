// The image plugin: images made from the page's bytes, which nothing of this program shows.
// Every command the permission table grants is refused as not provided.
#include "shell/plugins/core_plugins.hpp"

namespace qdrc::shell {

Plugin make_image_plugin() {
  return providing_only(CommandTable("image", {}));
}

}  // namespace qdrc::shell
