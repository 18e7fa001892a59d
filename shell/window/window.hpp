// The window "main": a GTK window holding the web view that shows the page.
#pragma once

#include <string>

#include <memory>

#include "base/errors/error.hpp"
#include "shell/context/app_context.hpp"
#include "shell/transport/bridge.hpp"
#include "shell/transport/shell_runtime.hpp"

namespace qdrc::shell {

struct WindowOptions {
  // Test builds only: the web view is handed to WebKitWebDriver when it starts a session.
  bool automation = false;
  // A style rule over the page's font stacks, added before the page loads ("" for none).
  std::string font_stacks_rule;
};

// Creates the window and its web view from the context's settings of "main", wires the bridge,
// the schemes, the page scripts and drag and drop, and starts loading the start page. Main
// thread. Attaches the window and its view to runtime->window.
Status create_main_window(const ShellRuntimePtr& runtime, std::shared_ptr<const AppContext> context,
                          Bridge& bridge, const WindowOptions& options);

// Brings the web view's folders below the data folder back to 0700 (WebKit makes them with the
// umask's permissions). Any thread.
void restrict_webview_folders(const ShellRuntime& runtime);

}  // namespace qdrc::shell
