// The webview plugin: the one web view, which fills the window "main" (its list, size and place),
// and the developer tools' toggle of the builds that have them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/plugins/core_plugins.hpp"
#include "shell/plugins/geometry_json.hpp"
#include "shell/window/build_kind.hpp"

namespace qdrc::shell {

namespace {

using nlohmann::json;

// The web view as a command reads it; none before the window exists, when the command is not
// provided.
auto web_view(const ShellRuntime* rt) {
  return [rt](const PluginCall& call) -> ArgRead<WebKitWebView*> {
    if (rt->window.view() == nullptr) return ArgRefusal{not_provided_text("webview", call.command)};
    return rt->window.view();
  };
}

json webview_size(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  const double factor = gtk_widget_get_scale_factor(widget);
  return size_json(static_cast<int>(gtk_widget_get_allocated_width(widget) * factor),
                   static_cast<int>(gtk_widget_get_allocated_height(widget) * factor));
}

void toggle_devtools(PluginCall& call, WebKitWebView* view) {
  if (!build_kind().developer_tools) {
    call.responder.reject("Developer tools are not part of this build");
    return;
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  call.responder.resolve(nullptr);
}

}  // namespace

Plugin make_webview_plugin(ShellRuntime* rt) {
  return providing_only(CommandTable(
      "webview", {
                     plugin_command("get_all_webviews", answering([rt]() -> json {
                                      return json::array({{{"label", rt->window.label()},
                                                           {"windowLabel", rt->window.label()}}});
                                    })),
                     plugin_command("webview_size", answering(webview_size), web_view(rt)),
                     plugin_command("webview_position",
                                    answering([](WebKitWebView*) { return position_json(0, 0); }),
                                    web_view(rt)),
                     plugin_command("internal_toggle_devtools", toggle_devtools, web_view(rt)),
                 }));
}

}  // namespace qdrc::shell
