#include "shell/plugins/core_plugins.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

#include "shell/build_kind.hpp"
#include "shell/events.hpp"

namespace qdrc::shell {

using nlohmann::json;

std::string not_provided_text(const std::string& plugin, const std::string& command) {
  return "The shell does not provide plugin:" + plugin + "|" + command;
}

namespace {

// A plugin whose every command is refused as not provided, except those `known` answers.
Plugin plugin_of(std::string name, std::function<bool(PluginCall&)> known = {}) {
  Plugin plugin;
  plugin.name = name;
  plugin.handle = [name, known](PluginCall& call) {
    if (known && known(call)) return true;
    call.responder.reject(not_provided_text(name, call.command));
    return true;
  };
  return plugin;
}

// ---- event -----------------------------------------------------------------------------------

bool event_command(ShellRuntime& rt, PluginCall& call) {
  const json& args = call.args;
  const std::string event = text_arg(args, "event");
  if (call.command == "listen" || call.command == "unlisten" || call.command == "emit" ||
      call.command == "emit_to") {
    if (!is_valid_event_name(event)) {
      call.responder.reject(kInvalidEventNameText);
      return true;
    }
  }
  if (call.command == "listen") {
    auto handler = args.find("handler");
    if (handler == args.end() || !handler->is_number_integer()) {
      call.responder.reject("invalid args for command listen: handler must be an integer");
      return true;
    }
    if (!rt.page.listen(event, handler->get<std::int64_t>())) {
      call.responder.reject(too_many_listeners_text(event));
      return true;
    }
    call.responder.resolve(*handler);
    return true;
  }
  if (call.command == "unlisten") {
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_integer()) {
      call.responder.reject("invalid args for command unlisten: eventId must be an integer");
      return true;
    }
    rt.page.unlisten(event, id->get<std::int64_t>());
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "emit" || call.command == "emit_to") {
    // One window, one web view: every target is the page itself.
    json payload = args.contains("payload") ? args["payload"] : json(nullptr);
    std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    rt.queue->post([weak = std::weak_ptr<MainQueue>(rt.queue), &rt, event, text] {
      rt.page.deliver_event(event, text);
    });
    call.responder.resolve(nullptr);
    return true;
  }
  return false;
}

// ---- app -------------------------------------------------------------------------------------

bool app_command(const ShellRuntime& rt, PluginCall& call) {
  if (call.command == "version") {
    call.responder.resolve(rt.about.version);
  } else if (call.command == "name") {
    call.responder.resolve(rt.about.product_name);
  } else if (call.command == "identifier") {
    call.responder.resolve(rt.about.identifier);
  } else if (call.command == "shell_version") {
    call.responder.resolve(std::to_string(webkit_get_major_version()) + "." +
                           std::to_string(webkit_get_minor_version()) + "." +
                           std::to_string(webkit_get_micro_version()));
  } else if (call.command == "bundle_type") {
    // Installed by the build's install rules (or run from the build folder): no package kind.
    call.responder.resolve(nullptr);
  } else if (call.command == "supports_multiple_windows") {
    call.responder.resolve(false);
  } else if (call.command == "register_listener" || call.command == "remove_listener") {
    // The application-level events of mobile platforms never fire on a desktop.
    call.responder.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// ---- window and webview ----------------------------------------------------------------------

json size_of(int w, int h) {
  return {{"width", w}, {"height", h}};
}
json position_of(int x, int y) {
  return {{"x", x}, {"y", y}};
}

double scale(GtkWindow* window) {
  return window != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(window)) : 1.0;
}

json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  const int factor = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? json(model) : json(nullptr)},
          {"size", size_of(geometry.width * factor, geometry.height * factor)},
          {"position", position_of(geometry.x * factor, geometry.y * factor)},
          {"scaleFactor", factor}};
}

// What a window command reads: the window, its widget and its GDK window (none before the
// window is realised), and the scale from its logical to its physical pixels.
struct WindowView {
  GtkWindow* window = nullptr;
  GtkWidget* widget = nullptr;
  GdkWindow* gdk = nullptr;
  double factor = 1.0;
};

json physical_size(const WindowView& v, int width, int height) {
  return size_of(static_cast<int>(width * v.factor), static_cast<int>(height * v.factor));
}

json physical_position(const WindowView& v, int x, int y) {
  return position_of(static_cast<int>(x * v.factor), static_cast<int>(y * v.factor));
}

// The window with its frame (the title bar and borders the desktop adds); empty before the
// window is realised.
GdkRectangle frame_of(const WindowView& v) {
  GdkRectangle frame{};
  if (v.gdk != nullptr) gdk_window_get_frame_extents(v.gdk, &frame);
  return frame;
}

json inner_size(const WindowView& v) {
  int width = 0, height = 0;
  gtk_window_get_size(v.window, &width, &height);
  return physical_size(v, width, height);
}

json outer_size(const WindowView& v) {
  const GdkRectangle frame = frame_of(v);
  return physical_size(v, frame.width, frame.height);
}

json inner_position(const WindowView& v) {
  int x = 0, y = 0;
  if (v.gdk != nullptr) gdk_window_get_origin(v.gdk, &x, &y);
  return physical_position(v, x, y);
}

json outer_position(const WindowView& v) {
  const GdkRectangle frame = frame_of(v);
  return physical_position(v, frame.x, frame.y);
}

bool in_state(const WindowView& v, GdkWindowState state) {
  return v.gdk != nullptr && (gdk_window_get_state(v.gdk) & state) != 0;
}

json theme(const WindowView&) {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}

json toggle_maximize(const WindowView& v) {
  if (gtk_window_is_maximized(v.window)) {
    gtk_window_unmaximize(v.window);
  } else {
    gtk_window_maximize(v.window);
  }
  return nullptr;
}

json current_monitor(const WindowView& v) {
  GdkDisplay* display = gtk_widget_get_display(v.widget);
  return monitor_json(v.gdk != nullptr ? gdk_display_get_monitor_at_window(display, v.gdk)
                                       : nullptr);
}

json primary_monitor(const WindowView& v) {
  return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(v.widget)));
}

json available_monitors(const WindowView& v) {
  GdkDisplay* display = gtk_widget_get_display(v.widget);
  json list = json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  return list;
}

json cursor_position(const WindowView& v) {
  GdkDisplay* display = gtk_widget_get_display(v.widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return physical_position(v, x, y);
}

struct WindowCommand {
  std::string_view name;
  json (*answer)(const WindowView&);
};

// Each command is one read of the window (or, for internal_toggle_maximize, one change), so the
// commands are a table of name and answer, the longer answers named above.
constexpr WindowCommand kWindowCommands[] = {
    {"title",
     [](const WindowView& v) -> json {
       const char* title = gtk_window_get_title(v.window);
       return title != nullptr ? title : "";
     }},
    {"scale_factor", [](const WindowView& v) -> json { return v.factor; }},
    {"inner_size", inner_size},
    {"outer_size", outer_size},
    {"inner_position", inner_position},
    {"outer_position", outer_position},
    {"is_maximized",
     [](const WindowView& v) -> json { return gtk_window_is_maximized(v.window) != FALSE; }},
    {"is_minimized",
     [](const WindowView& v) -> json { return in_state(v, GDK_WINDOW_STATE_ICONIFIED); }},
    {"is_fullscreen",
     [](const WindowView& v) -> json { return in_state(v, GDK_WINDOW_STATE_FULLSCREEN); }},
    {"is_focused",
     [](const WindowView& v) -> json { return gtk_window_is_active(v.window) != FALSE; }},
    {"is_decorated",
     [](const WindowView& v) -> json { return gtk_window_get_decorated(v.window) != FALSE; }},
    {"is_resizable",
     [](const WindowView& v) -> json { return gtk_window_get_resizable(v.window) != FALSE; }},
    {"is_maximizable",
     [](const WindowView& v) -> json { return gtk_window_get_resizable(v.window) != FALSE; }},
    {"is_minimizable", [](const WindowView&) -> json { return true; }},
    {"is_closable",
     [](const WindowView& v) -> json { return gtk_window_get_deletable(v.window) != FALSE; }},
    {"is_visible",
     [](const WindowView& v) -> json { return gtk_widget_get_visible(v.widget) != FALSE; }},
    {"is_enabled",
     [](const WindowView& v) -> json { return gtk_widget_get_sensitive(v.widget) != FALSE; }},
    {"is_always_on_top", [](const WindowView&) -> json { return false; }},
    {"theme", theme},
    {"internal_toggle_maximize", toggle_maximize},
    {"current_monitor", current_monitor},
    {"primary_monitor", primary_monitor},
    {"available_monitors", available_monitors},
    {"cursor_position", cursor_position},
};

bool window_command(ShellRuntime& rt, PluginCall& call) {
  if (call.command == "get_all_windows") {
    call.responder.resolve(json::array({rt.window.label()}));
    return true;
  }
  if (rt.window.toplevel() == nullptr) return false;
  for (const WindowCommand& command : kWindowCommands) {
    if (command.name != call.command) continue;
    WindowView view;
    view.window = rt.window.toplevel();
    view.widget = GTK_WIDGET(rt.window.toplevel());
    view.gdk = gtk_widget_get_window(view.widget);
    view.factor = scale(rt.window.toplevel());
    call.responder.resolve(command.answer(view));
    return true;
  }
  return false;
}

bool webview_command(ShellRuntime& rt, PluginCall& call) {
  const std::string& c = call.command;
  if (c == "get_all_webviews") {
    call.responder.resolve(
        json::array({{{"label", rt.window.label()}, {"windowLabel", rt.window.label()}}}));
    return true;
  }
  if (rt.window.view() == nullptr) return false;
  GtkWidget* view = GTK_WIDGET(rt.window.view());
  const double factor = gtk_widget_get_scale_factor(view);
  if (c == "webview_size") {
    call.responder.resolve(
        size_of(static_cast<int>(gtk_widget_get_allocated_width(view) * factor),
                static_cast<int>(gtk_widget_get_allocated_height(view) * factor)));
  } else if (c == "webview_position") {
    call.responder.resolve(position_of(0, 0));
  } else if (c == "internal_toggle_devtools") {
    if (!build_kind().developer_tools) {
      call.responder.reject("Developer tools are not part of this build");
      return true;
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(rt.window.view());
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    call.responder.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// ---- path ------------------------------------------------------------------------------------

bool path_command(PluginCall& call) {
  namespace fs = std::filesystem;
  const std::string& c = call.command;
  const std::string path = text_arg(call.args, "path");
  if (c == "basename") {
    std::string name = fs::path(path).filename().string();
    if (name.empty()) name = fs::path(path).parent_path().filename().string();
    std::string ext = text_arg(call.args, "ext");
    if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) {
      name.resize(name.size() - ext.size());
    }
    call.responder.resolve(name);
  } else if (c == "dirname") {
    fs::path p(path);
    if (p.has_filename()) {
      call.responder.resolve(p.parent_path().string());
    } else {
      call.responder.resolve(p.parent_path().parent_path().string());
    }
  } else if (c == "extname") {
    std::string ext = fs::path(path).extension().string();
    if (ext.empty()) {
      call.responder.reject("Path does not have an extension");
    } else {
      call.responder.resolve(ext.substr(1));
    }
  } else if (c == "is_absolute") {
    call.responder.resolve(fs::path(path).is_absolute());
  } else if (c == "normalize") {
    std::string normal = fs::path(path).lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    call.responder.resolve(normal);
  } else if (c == "join" || c == "resolve") {
    fs::path joined;
    auto paths = call.args.find("paths");
    if (paths != call.args.end() && paths->is_array()) {
      for (const auto& part : *paths) {
        if (part.is_string()) joined /= part.get<std::string>();
      }
    }
    if (c == "resolve") {
      std::error_code ec;
      joined = fs::absolute(joined, ec);
    }
    std::string normal = joined.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    call.responder.resolve(normal);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::vector<Plugin> make_core_plugins(const ShellRuntimePtr& runtime, const AppContext&) {
  ShellRuntime* rt = runtime.get();  // the runtime outlives the plugins' calls
  std::vector<Plugin> plugins;
  plugins.push_back(plugin_of("path", [](PluginCall& call) { return path_command(call); }));
  plugins.push_back(
      plugin_of("event", [rt](PluginCall& call) { return event_command(*rt, call); }));
  plugins.push_back(
      plugin_of("window", [rt](PluginCall& call) { return window_command(*rt, call); }));
  plugins.push_back(
      plugin_of("webview", [rt](PluginCall& call) { return webview_command(*rt, call); }));
  plugins.push_back(plugin_of("app", [rt](PluginCall& call) { return app_command(*rt, call); }));
  plugins.push_back(plugin_of("resources", [](PluginCall& call) {
    if (call.command != "close") return false;
    call.responder.resolve(nullptr);  // the shell hands out no resources to close
    return true;
  }));
  plugins.push_back(plugin_of("image"));
  plugins.push_back(plugin_of("menu"));
  plugins.push_back(plugin_of("tray"));
  return plugins;
}

}  // namespace qdrc::shell
