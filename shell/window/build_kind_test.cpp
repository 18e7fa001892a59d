// Test builds: WebKitWebDriver drives the window through WebKit's remote inspector (the update
// test names its port in WEBKIT_INSPECTOR_SERVER); debug builds also show the web inspector.
#include "shell/window/build_kind.hpp"

namespace qdrc::shell {

const BuildKind& build_kind() {
  static constexpr BuildKind kind{
      .automation = true,
#ifdef QDRC_DEVTOOLS
      .developer_tools = true,
#else
      .developer_tools = false,
#endif
      .remote_inspection = true,
  };
  return kind;
}

}  // namespace qdrc::shell
