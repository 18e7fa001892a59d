#include "shell/plugins/core_plugins.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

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
    rt.events.listen(event, handler->get<std::int64_t>());
    call.responder.resolve(*handler);
    return true;
  }
  if (call.command == "unlisten") {
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_integer()) {
      call.responder.reject("invalid args for command unlisten: eventId must be an integer");
      return true;
    }
    rt.events.unlisten(event, id->get<std::int64_t>());
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "emit" || call.command == "emit_to") {
    // One window, one web view: every target is the page itself.
    json payload = args.contains("payload") ? args["payload"] : json(nullptr);
    std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    rt.queue->post([weak = std::weak_ptr<MainQueue>(rt.queue), &rt, event, text] {
      rt.deliver_event(event, text);
    });
    call.responder.resolve(nullptr);
    return true;
  }
  return false;
}

// ---- app -------------------------------------------------------------------------------------

bool app_command(const ShellRuntime& rt, PluginCall& call) {
  if (call.command == "version") {
    call.responder.resolve(rt.version);
  } else if (call.command == "name") {
    call.responder.resolve(rt.product_name);
  } else if (call.command == "identifier") {
    call.responder.resolve(rt.identifier);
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

bool window_command(ShellRuntime& rt, PluginCall& call) {
  GtkWindow* w = rt.window;
  const std::string& c = call.command;
  if (c == "get_all_windows") {
    call.responder.resolve(json::array({rt.window_label}));
    return true;
  }
  if (w == nullptr) return false;
  GtkWidget* widget = GTK_WIDGET(w);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const double factor = scale(w);
  if (c == "title") {
    call.responder.resolve(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
  } else if (c == "scale_factor") {
    call.responder.resolve(factor);
  } else if (c == "inner_size" || c == "outer_size") {
    int width = 0, height = 0;
    if (c == "inner_size") {
      gtk_window_get_size(w, &width, &height);
    } else if (gdk != nullptr) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    }
    call.responder.resolve(
        size_of(static_cast<int>(width * factor), static_cast<int>(height * factor)));
  } else if (c == "inner_position" || c == "outer_position") {
    int x = 0, y = 0;
    if (gdk != nullptr) {
      if (c == "inner_position") {
        gdk_window_get_origin(gdk, &x, &y);
      } else {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x;
        y = frame.y;
      }
    }
    call.responder.resolve(position_of(static_cast<int>(x * factor), static_cast<int>(y * factor)));
  } else if (c == "is_maximized") {
    call.responder.resolve(gtk_window_is_maximized(w) != FALSE);
  } else if (c == "is_minimized") {
    call.responder.resolve(gdk != nullptr &&
                           (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (c == "is_fullscreen") {
    call.responder.resolve(gdk != nullptr &&
                           (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (c == "is_focused") {
    call.responder.resolve(gtk_window_is_active(w) != FALSE);
  } else if (c == "is_decorated") {
    call.responder.resolve(gtk_window_get_decorated(w) != FALSE);
  } else if (c == "is_resizable" || c == "is_maximizable") {
    call.responder.resolve(gtk_window_get_resizable(w) != FALSE);
  } else if (c == "is_minimizable") {
    call.responder.resolve(true);
  } else if (c == "is_closable") {
    call.responder.resolve(gtk_window_get_deletable(w) != FALSE);
  } else if (c == "is_visible") {
    call.responder.resolve(gtk_widget_get_visible(widget) != FALSE);
  } else if (c == "is_enabled") {
    call.responder.resolve(gtk_widget_get_sensitive(widget) != FALSE);
  } else if (c == "is_always_on_top") {
    call.responder.resolve(false);
  } else if (c == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    call.responder.resolve(dark ? "dark" : "light");
  } else if (c == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    call.responder.resolve(nullptr);
  } else if (c == "current_monitor" || c == "primary_monitor" || c == "available_monitors") {
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (c == "current_monitor") {
      call.responder.resolve(
          monitor_json(gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
    } else if (c == "primary_monitor") {
      call.responder.resolve(monitor_json(gdk_display_get_primary_monitor(display)));
    } else {
      json list = json::array();
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      }
      call.responder.resolve(list);
    }
  } else if (c == "cursor_position") {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    call.responder.resolve(position_of(static_cast<int>(x * factor), static_cast<int>(y * factor)));
  } else {
    return false;
  }
  return true;
}

bool webview_command(ShellRuntime& rt, PluginCall& call) {
  const std::string& c = call.command;
  if (c == "get_all_webviews") {
    call.responder.resolve(
        json::array({{{"label", rt.window_label}, {"windowLabel", rt.window_label}}}));
    return true;
  }
  if (rt.view == nullptr) return false;
  GtkWidget* view = GTK_WIDGET(rt.view);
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
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(rt.view);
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
