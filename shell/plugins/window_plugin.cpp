// The window plugin: the window "main" as the page asks about it (title, sizes and places in
// physical pixels, states, theme, monitors, pointer), and its maximise toggle. Its other
// commands have no meaning for the one fixed window and are not provided.
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/plugins/core_plugins.hpp"
#include "shell/plugins/geometry_json.hpp"

namespace qdrc::shell {

namespace {

using nlohmann::json;

json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  const int factor = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? json(model) : json(nullptr)},
          {"size", size_json(geometry.width * factor, geometry.height * factor)},
          {"position", position_json(geometry.x * factor, geometry.y * factor)},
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
  return size_json(static_cast<int>(width * v.factor), static_cast<int>(height * v.factor));
}

json physical_position(const WindowView& v, int x, int y) {
  return position_json(static_cast<int>(x * v.factor), static_cast<int>(y * v.factor));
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

// The window as a command reads it; none before the window exists, when the command is not
// provided.
auto window_view(const ShellRuntime* rt) {
  return [rt](const PluginCall& call) -> ArgRead<WindowView> {
    if (rt->window.toplevel() == nullptr)
      return ArgRefusal{not_provided_text("window", call.command)};
    WindowView view;
    view.window = rt->window.toplevel();
    view.widget = GTK_WIDGET(rt->window.toplevel());
    view.gdk = gtk_widget_get_window(view.widget);
    view.factor = gtk_widget_get_scale_factor(view.widget);
    return view;
  };
}

struct WindowQuery {
  std::string_view name;
  json (*answer)(const WindowView&);
};

// Each command is one read of the window (or, for internal_toggle_maximize, one change): a name
// and its answer, the longer answers named above.
constexpr WindowQuery kWindowQueries[] = {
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

}  // namespace

Plugin make_window_plugin(ShellRuntime* rt) {
  std::vector<PluginCommand> commands;
  commands.push_back(plugin_command("get_all_windows",
                                    answering([rt] { return json::array({rt->window.label()}); })));
  for (const WindowQuery& query : kWindowQueries) {
    commands.push_back(
        plugin_command(std::string(query.name), answering(query.answer), window_view(rt)));
  }
  return providing_only(CommandTable("window", std::move(commands)));
}

}  // namespace qdrc::shell
