// The yardstick for the program's cold start: the smallest window on the same stack (GTK 3 and
// WebKitGTK 4.1) that does what the program's start must do at the least: one custom scheme
// serving one dark page, and a script message handler that answers every message with its own
// text. Started the way the program is, its settled first screen is the figure our own start is
// held against.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Dark like the program's page, with a sidebar and a few cards, so that its first screen can be
// told from the empty X screen.
constexpr const char kPage[] =
    "<!doctype html><html lang=en><head><meta charset=utf-8><title>Minimal window</title>"
    "<style>html,body{margin:0;height:100%;background:#0a0e14;color:#e8edf4;"
    "font:14px system-ui,sans-serif}header{height:76px;padding:0 24px;display:flex;"
    "align-items:center;font-size:20px;border-bottom:1px solid #2a3545}"
    "main{display:flex;height:calc(100% - 77px)}aside{width:420px;background:#141b24;"
    "border-right:1px solid #2a3545;padding:16px}section{flex:1;padding:24px}"
    ".card{background:#1e2836;border:1px solid #2a3545;border-radius:12px;height:96px;"
    "margin-bottom:12px}</style></head><body><header>Minimal window</header><main><aside>"
    "<div class=card></div><div class=card></div><div class=card></div></aside><section>"
    "<p id=reply>waiting</p><div class=card></div><div class=card></div></section></main>"
    "<script>window.webkit.messageHandlers.echo.postMessage('ready')"
    ".then((r)=>{document.getElementById('reply').textContent=r;});"
    "</script></body></html>";

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(std::strlen(kPage)),
                                   "text/html");
  g_object_unref(body);
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// Without a GPU the program paints on the CPU and keeps GDK from probing GL; the yardstick does
// the same, so that the two are held to one way of drawing.
bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool gpu = has_render_node();
  if (!gpu) setenv("GDK_GL", "disable", 0);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", on_page_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bench");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 780);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
