// The yardstick for the program's cold start: the smallest window on the same stack (GTK 3 and
// WebKitGTK 4.1) that does what the program's start must do at the least: one custom scheme
// serving one dark page, and a script message handler that answers every message with its own
// text. Started the way the program is, its settled first screen is the figure our own start is
// held against.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char kPage[] =
    "<!doctype html><html lang=en><head><meta charset=utf-8><title>Minimal window</title>"
    "<style>html,body{margin:0;height:100%;background:#0b0f14;color:#e5e7eb;"
    "font:14px system-ui,sans-serif}header{padding:16px 24px;border-bottom:1px solid #1f2937}"
    "main{padding:24px}</style></head><body><header>Minimal window</header>"
    "<main><p id=reply>waiting</p></main><script>"
    "window.webkit.messageHandlers.echo.postMessage('ready')"
    ".then((r)=>{document.getElementById('reply').textContent=r;});"
    "</script></body></html>";

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(std::strlen(kPage)),
                                   "text/html");
  g_object_unref(body);
}

gboolean on_echo(WebKitUserContentManager*, WebKitJavascriptResult* message,
                 WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", on_page_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bench");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo",
                                                                          nullptr);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 780);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
