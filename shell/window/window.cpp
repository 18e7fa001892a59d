#include "shell/window/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "base/files/data_files.hpp"
#include "shell/transport/schemes.hpp"
#include "shell/window/build_kind.hpp"
#include "shell/window/drag_drop.hpp"
#include "shell/window/gpu_device.hpp"
#include "shell/window/legal_viewer.hpp"
#include "shell/window/private_tree.hpp"

namespace qdrc::shell {

namespace {

constexpr const char* kStartOrigin = "app://localhost/";

// The page's own background (its surface colour). The window and the view are painted in it
// from their first frame, so the start shows no white before the page has drawn.
constexpr const char* kPageBackground = "#0a0e14";

void paint_page_background(GtkWidget* window, WebKitWebView* view) {
  GdkRGBA colour;
  if (!gdk_rgba_parse(&colour, kPageBackground)) return;
  webkit_web_view_set_background_color(view, &colour);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + kPageBackground + "; }";
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);
}

// Before the page loads: its font stacks without the families this system lacks (see
// fonts/font_stacks.hpp).
void add_font_stacks_rule(WebKitUserContentManager* content, const std::string& rule) {
  if (rule.empty()) return;
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(rule.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

struct WindowData {
  std::weak_ptr<ShellRuntime> runtime;
  std::shared_ptr<const AppContext> context;
  std::string start_uri;  // the one document the window shows
  bool handed_to_automation = false;
  bool folders_restricted = false;
};

WebKitWebContext* new_web_context(const ShellRuntime& runtime) {
  auto data_dir = runtime.app()->app_local_data_dir();
  if (!data_dir) {
    // Without a data folder the page still runs; its storage lasts for this run only.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
  }
  // WebKit makes what is missing with the umask's permissions, some of it only when the page
  // first stores something: the folders it uses are made 0700 first, and what an earlier run
  // left (or WebKit adds) is brought back to 0700.
  const auto webview = *data_dir / "webview";
  for (const char* folder : {"data/localstorage", "data/storage", "data/mediakeys",
                             "cache/WebKitCache", "cache/CacheStorage"}) {
    (void)make_private_dirs(webview / folder);
  }
  restrict_folder_tree(webview);
  const std::string base = (webview / "data").string();
  const std::string cache = (webview / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

WebKitSettings* new_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // Without a GPU, accelerated compositing runs on the GL library's software rasteriser: in the
  // web process that JIT-compiles shaders and rasterises every layer on the CPU, which costs far
  // more at start (and per frame) than WebKit's own CPU painting of this page.
  if (!has_gpu_device()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  const bool devtools = build_kind().developer_tools;
  webkit_settings_set_enable_developer_extras(settings, devtools ? TRUE : FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools ? TRUE : FALSE);
  return settings;
}

// Only the start page is shown in the window (its "#" and "?" forms too); links to elsewhere
// are the page scripts' business (they go to the desktop's handler), a local text opens in the
// legal-text viewer. Every other navigation is refused: about:blank, and the program's own
// texts, images and style sheets, which would each replace the page and leave no way back but
// a restart.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  auto* data = static_cast<WindowData*>(user_data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (is_local_page_uri(target)) {
      auto rt = data->runtime.lock();
      show_legal_text(*data->context, target, rt ? rt->window.toplevel() : nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_start_page_uri(target, data->start_uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
  auto* data = static_cast<WindowData*>(user_data);
  if (event == WEBKIT_LOAD_FINISHED && !data->folders_restricted) {
    // By now WebKit has made the folders of its storage and caches, and its processes run
    // with the private umask they were started under.
    data->folders_restricted = true;
    if (auto rt = data->runtime.lock()) restrict_webview_folders(*rt);
    restore_user_umask();
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto rt = data->runtime.lock();
  if (!rt) return;
  // A new document: the old one's subscriptions and channels are gone with it.
  rt->page.new_document();
}

// The page comes back in a new web process. The view's address may not be the start page: page
// script can set another path with history.pushState, which a reload would ask for and the
// policy above would refuse, leaving the window blank for good; that is the start page again.
gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason,
                             gpointer user_data) {
  auto* data = static_cast<WindowData*>(user_data);
  auto rt = data->runtime.lock();
  if (!rt || rt->loop.ending()) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_start_page_uri(uri, data->start_uri)) {
    webkit_web_view_reload(view);
  } else {
    webkit_web_view_load_uri(view, data->start_uri.c_str());
  }
  return FALSE;
}

// No zoom: Ctrl with +, -, = or 0, and Ctrl with the wheel, do nothing.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_minus:
    case GDK_KEY_equal:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer user_data) {
  auto* data = static_cast<WindowData*>(user_data);
  auto rt = data->runtime.lock();
  if (!rt || rt->window.view() == nullptr || data->handed_to_automation) return nullptr;
  data->handed_to_automation = true;
  return rt->window.view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer user_data) {
  auto* data = static_cast<WindowData*>(user_data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, data->context->config.product_name.c_str());
  const auto& v = data->context->package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                      static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void set_icon(GtkWindow* window, const RgbaImage& icon) {
  if (icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4) return;
  // The pixels stay in the program image; the pixbuf only borrows them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

void restrict_webview_folders(const ShellRuntime& runtime) {
  if (auto data_dir = runtime.app()->app_local_data_dir())
    restrict_folder_tree(*data_dir / "webview");
}

namespace {

bool automation_on(const WindowOptions& options) {
  return options.automation && build_kind().automation;
}

// The web context with the window's data folders, the app and asset schemes and, in test builds
// that ask for it, the automation session.
WebKitWebContext* new_window_web_context(const ShellRuntime& runtime,
                                         const std::shared_ptr<const AppContext>& context,
                                         const WindowSettings& settings,
                                         const WindowOptions& options, WindowData* data) {
  WebKitWebContext* web_context = new_web_context(runtime);
  register_app_scheme(web_context, context, "/" + settings.url);
  auto app = runtime.app();
  register_asset_scheme(web_context, context, [app]() -> std::optional<std::filesystem::path> {
    auto dir = app->app_local_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
  });
  if (automation_on(options)) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), data);
  }
  return web_context;
}

// The plugins' page scripts, the font stacks rule and the bridge's message handler.
WebKitUserContentManager* new_content_manager(Bridge& bridge, const WindowOptions& options) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& plugin : bridge.plugins()) {
    for (const auto& source : plugin.page_scripts) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
  }
  add_font_stacks_rule(content, options.font_stacks_rule);
  bridge.attach(content);
  return content;
}

// Takes the context and the content manager (the view keeps them); null when WebKit cannot
// make the view.
WebKitWebView* new_web_view(WebKitWebContext* web_context, WebKitUserContentManager* content,
                            const WindowOptions& options) {
  WebKitSettings* web_settings = new_settings();
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, "settings",
      web_settings, "is-controlled-by-automation", automation_on(options) ? TRUE : FALSE, nullptr));
  g_object_unref(web_settings);
  g_object_unref(content);
  g_object_unref(web_context);  // the view keeps it
  return view_widget != nullptr ? WEBKIT_WEB_VIEW(view_widget) : nullptr;
}

// The top-level window as the context's settings of "main" describe it, not shown yet.
GtkWindow* new_toplevel(const WindowSettings& settings, const AppContext& context) {
  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_widget == nullptr) return nullptr;
  GtkWindow* window = GTK_WINDOW(window_widget);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(settings.inner_size.width),
                              static_cast<int>(settings.inner_size.height));
  if (settings.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(settings.min_inner_size->width);
    geometry.min_height = static_cast<int>(settings.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, settings.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, settings.closable ? TRUE : FALSE);
  set_icon(window, context.default_window_icon);
  return window;
}

void on_window_destroyed(gpointer user_data) {
  auto* data = static_cast<WindowData*>(user_data);
  if (auto rt = data->runtime.lock()) {
    rt->window.forget();
    rt->loop.quit();
  }
}

void connect_window_signals(GtkWindow* window, WebKitWebView* view, WindowData* data) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), data);
  // The view's "close" is what window.close() asks for: page script must not end the program
  // (and stop a running job), so nothing answers it. The window's own close (its title bar, the
  // desktop) destroys the window, which ends the program.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(on_window_destroyed), data);
}

}  // namespace

Status create_main_window(const ShellRuntimePtr& runtime, std::shared_ptr<const AppContext> context,
                          Bridge& bridge, const WindowOptions& options) {
  const WindowSettings* settings = context->config.window("main");
  if (settings == nullptr) return AppError::other("the configuration has no window \"main\"");
  auto* data = new WindowData{runtime, context, {}};

  WebKitWebContext* web_context =
      new_window_web_context(*runtime, context, *settings, options, data);
  WebKitUserContentManager* content = new_content_manager(bridge, options);
  WebKitWebView* view = new_web_view(web_context, content, options);
  if (view == nullptr) return AppError::other("the web view could not be created");
  GtkWidget* view_widget = GTK_WIDGET(view);

  GtkWindow* window = new_toplevel(*settings, *context);
  if (window == nullptr) return AppError::other("the window could not be created");
  paint_page_background(GTK_WIDGET(window), view);
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  runtime->window.attach(window, view);
  connect_window_signals(window, view, data);
  if (settings->drag_drop_enabled) attach_drag_drop(runtime);

  data->start_uri = std::string(kStartOrigin) + settings->url;
  webkit_web_view_load_uri(view, data->start_uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_widget_grab_focus(view_widget);
  return {};
}

}  // namespace qdrc::shell
