/*
 * Takes file drags over the web view away from it and reports them to the page as events. The four
 * GTK handlers share one DragState per view: the first motion requests the file list, its arrival
 * in on_data sends "drag-enter", and later motions send "drag-over". A drop requests the list
 * again, and on_data then sends "drag-drop" and finishes the drag. A leave is held back briefly,
 * because GTK also sends one just before a drop.
 */
#include "shell/window/drag_drop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

namespace qdrc::shell {

namespace {

struct DragState {
  std::weak_ptr<ShellRuntime> runtime;
  bool active = false;   // a file drag is over the view
  bool entered = false;  // "drag-enter" was sent for it
  bool data_requested = false;
  bool dropping = false;
  guint leave_source = 0;  // a pending "drag-leave" (GTK sends leave right before drop)
  std::vector<std::string> paths;
  int x = 0;
  int y = 0;
};

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// Looks only at the offered target types, so the answer is there before any data has been
// transferred.
bool carries_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

nlohmann::json position(const DragState& s) {
  return {{"x", s.x}, {"y", s.y}};
}

// Does nothing once the runtime is gone. Invalid UTF-8 is replaced because file names may hold any
// bytes and dump would otherwise throw.
void emit(DragState& s, const char* event, const nlohmann::json& payload) {
  auto rt = s.runtime.lock();
  if (!rt) return;
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The posted task holds copies and a weak pointer, never `s`, so it may run after the DragState
  // is deleted.
  rt->queue->post([weak = s.runtime, event = std::string(event), text = std::move(text)] {
    if (auto r = weak.lock()) r->page.deliver_event(event, text);
  });
}

void cancel_pending_leave(DragState& s) {
  if (s.leave_source != 0) {
    g_source_remove(s.leave_source);
    s.leave_source = 0;
  }
}

void reset(DragState& s) {
  s.active = s.entered = s.data_requested = s.dropping = false;
  s.paths.clear();
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer user_data) {
  auto& s = *static_cast<DragState*>(user_data);
  if (!carries_files(context)) return FALSE;  // the web view's own drag handling
  cancel_pending_leave(s);
  s.active = true;
  s.x = x;
  s.y = y;
  // Motion repeats many times in a drag, but the list is requested once. Until it arrives
  // `entered` is false, so no "drag-over" comes before "drag-enter".
  if (!s.data_requested) {
    s.data_requested = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (s.entered) {
    emit(s, kDragOverEvent, {{"position", position(s)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean send_leave(gpointer user_data) {
  auto& s = *static_cast<DragState*>(user_data);
  // Cleared first because returning G_SOURCE_REMOVE ends this source; cancel_pending_leave must
  // not remove an id that is no longer valid.
  s.leave_source = 0;
  if (s.entered) emit(s, kDragLeaveEvent, nullptr);
  reset(s);
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer user_data) {
  auto& s = *static_cast<DragState*>(user_data);
  // A drag without files never sets `active`, so its leave goes on to the web view.
  if (!s.active) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  cancel_pending_leave(s);
  // A drop follows its leave at once; only a leave without a drop reaches the page.
  s.leave_source = g_timeout_add(50, send_leave, &s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer user_data) {
  auto& s = *static_cast<DragState*>(user_data);
  if (!carries_files(context)) return FALSE;
  cancel_pending_leave(s);
  s.active = true;
  s.dropping = true;
  s.x = x;
  s.y = y;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
             guint time, gpointer user_data) {
  auto& s = *static_cast<DragState*>(user_data);
  // Data that arrives after a reset, or for a drag not taken here, is left alone.
  if (!s.active) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gtk_selection_data_get_length(data) > 0) {
    const auto* raw = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    paths = paths_from_uri_list(
        std::string_view(raw, static_cast<std::size_t>(gtk_selection_data_get_length(data))));
  }
  if (s.dropping) {
    // A drop can come before the first list has arrived; the page still gets "drag-enter" ahead of
    // "drag-drop".
    if (!s.entered) emit(s, kDragEnterEvent, {{"paths", paths}, {"position", position(s)}});
    emit(s, kDragDropEvent, {{"paths", paths}, {"position", position(s)}});
    // Reports failure to the source when no local path was found. FALSE tells it not to delete the
    // originals, as the drag is a copy.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    reset(s);
    return;
  }
  s.paths = paths;
  s.entered = true;
  emit(s, kDragEnterEvent, {{"paths", paths}, {"position", position(s)}});
}

}  // namespace

void attach_drag_drop(const ShellRuntimePtr& runtime) {
  auto* state = new DragState;
  state->runtime = runtime;
  GtkWidget* view = GTK_WIDGET(runtime->window.view());
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
  // The view's destruction frees the state. The timer goes first, since it holds a raw pointer to
  // the state.
  g_signal_connect_swapped(view, "destroy", G_CALLBACK(+[](gpointer data) {
                             auto* s = static_cast<DragState*>(data);
                             cancel_pending_leave(*s);
                             delete s;
                           }),
                           state);
}

}  // namespace qdrc::shell
