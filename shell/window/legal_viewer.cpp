#include "shell/window/legal_viewer.hpp"

#include <gtk/gtk.h>

#include <map>
#include <string>

#include "shell/context/page_response.hpp"

namespace qdrc::shell {

namespace {

// The viewers that are open, by the key of the text's asset. Main thread only.
std::map<std::string, GtkWidget*, std::less<>>& open_viewers() {
  static std::map<std::string, GtkWidget*, std::less<>> viewers;
  return viewers;
}

}  // namespace

void show_legal_text(const AppContext& context, std::string_view uri, GtkWindow* parent) {
  constexpr std::string_view origin = "app://localhost";
  std::string_view path = uri.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  auto answer = answer_page_request(context, path);
  if (!answer || answer->asset.kind != AssetKind::PlainText) return;
  // One viewer per text: a page script that clicks a link many times (or many links to one
  // text, however its address is spelt) brings the open one to the front instead of stacking
  // windows. The text is known by the asset it resolved to, not by the spelling.
  const std::string key(answer->asset.key);
  if (auto open = open_viewers().find(key); open != open_viewers().end()) {
    gtk_window_present(GTK_WINDOW(open->second));
    return;
  }
  const auto& bytes = answer->asset.bytes;
  std::string text(bytes.begin(), bytes.end());
  std::string title = text.substr(0, text.find('\n'));
  if (title.empty()) title = context.config.product_name;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 520);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 12);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 12);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 12);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = fixed;
    g_free(fixed);
  }
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(),
                           static_cast<int>(text.size()));
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  open_viewers().emplace(key, window);
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        open_viewers().erase(*static_cast<std::string*>(data));
      }),
      new std::string(key),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
  gtk_widget_show_all(window);
}

}  // namespace qdrc::shell
