// A file manager's drag, for the window tests: a small GTK window offers one file as
// text/uri-list, and the X test extension presses the pointer on it and moves it, so that the
// program under test receives a real X drag and drop.
//
// drag_source <file uri> <target x> <target y>
// drag_source @<file of uris, one a line> <target x> <target y>
//
// The window stands at (1500, 100). Once the pointer is over the target (screen coordinates) it
// prints "over" and waits for one line on standard input: "away" moves the pointer off the
// target (and prints "away"), then "drop" releases it over the target, "leave" releases it off
// every window. It prints "done" and ends when the drag has ended.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The uri-list offered, lines ended by CRLF.
std::string uri_list;
int target_x;
int target_y;
Display* xdisplay;

void move_to(int x, int y) {
  XTestFakeMotionEvent(xdisplay, -1, x, y, CurrentTime);
  XFlush(xdisplay);
}

void pump(int milliseconds) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(milliseconds) * 1000;
  while (g_get_monotonic_time() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(5000);
  }
}

// Moves in small steps, so that both sides see motion all the way.
void glide(int from_x, int from_y, int to_x, int to_y) {
  const int steps = 30;
  for (int i = 1; i <= steps; ++i) {
    move_to(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps);
    pump(15);
  }
}

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(uri_list.data()),
                         static_cast<gint>(uri_list.size()));
}

gboolean ended;

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  ended = TRUE;
}

const char* read_command() {
  static char line[64];
  // Keeps the drag alive (GTK answers the target's status messages) while the test looks.
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_channel_set_flags(in, G_IO_FLAG_NONBLOCK, nullptr);
  for (;;) {
    gchar* text = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(in, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && text != nullptr) {
      g_strlcpy(line, g_strstrip(text), sizeof line);
      g_free(text);
      g_io_channel_unref(in);
      return line;
    }
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
      g_io_channel_unref(in);
      return "leave";
    }
    pump(20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: drag_source <file uri | @uri file> <target x> <target y>\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (argv[1][0] == '@') {
    // Many files at once (a benchmark's thousand): one uri a line in the named file.
    std::ifstream list(argv[1] + 1);
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) uri_list += line + "\r\n";
    }
  } else {
    uri_list = std::string(argv[1]) + "\r\n";
  }
  target_x = std::atoi(argv[2]);
  target_y = std::atoi(argv[3]);
  xdisplay = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 1500, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  char target_name[] = "text/uri-list";
  GtkTargetEntry entry = {target_name, 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
  gtk_widget_show_all(window);
  pump(500);

  const int start_x = 1600;
  const int start_y = 200;
  move_to(start_x, start_y);
  pump(100);
  XTestFakeButtonEvent(xdisplay, 1, True, CurrentTime);
  XFlush(xdisplay);
  pump(100);
  glide(start_x, start_y, start_x - 40, start_y);
  glide(start_x - 40, start_y, target_x, target_y);
  pump(200);
  std::printf("over\n");
  std::fflush(stdout);

  const char* command = read_command();
  if (std::strcmp(command, "away") == 0) {
    glide(target_x, target_y, target_x + 500, target_y);
    pump(200);
    std::printf("away\n");
    std::fflush(stdout);
    command = read_command();
    if (std::strcmp(command, "drop") == 0) glide(target_x + 500, target_y, target_x, target_y);
  }
  if (std::strcmp(command, "leave") == 0) glide(target_x, target_y, start_x, start_y);
  pump(100);
  XTestFakeButtonEvent(xdisplay, 1, False, CurrentTime);
  XFlush(xdisplay);
  for (int i = 0; i < 300 && !ended; ++i) pump(10);
  std::printf("done\n");
  std::fflush(stdout);
  return ended ? 0 : 1;
}
