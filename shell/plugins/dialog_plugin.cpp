/*
 * Answers the page's dialog commands with GTK's native file choosers and message dialogs, without
 * blocking the main loop. For each call, readers check the shared slot and turn the page's JSON
 * into a request struct. The command then shows the dialog, marks the slot as taken and passes a
 * heap-allocated call record to the dialog's response handler. That handler frees the slot,
 * resolves the page's promise and disposes of both the record and the dialog, so the answer
 * arrives long after the command has returned.
 */
#include "shell/plugins/dialog_plugin.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/transport/plugin_commands.hpp"

namespace qdrc::shell {

using nlohmann::json;

namespace {

// alert() shows a message without awaiting it; confirm() returns the promise of the answer.
constexpr const char* kDialogPageScript = R"JS((function () {
  function call(cmd, args) {
    var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qdrc;
    if (!handler) return Promise.reject("The native bridge is not available");
    // The answer comes as the message of the post's rejection (see the bridge).
    function answer(raw) {
      var reply = JSON.parse(raw);
      if ("ok" in reply) return reply.ok;
      throw reply.err;
    }
    return Promise.resolve(handler.postMessage(JSON.stringify({ cmd: cmd, args: args }))).then(answer, function (e) {
      if (e instanceof Error && /^\{"(ok|err)":/.test(e.message)) return answer(e.message);
      throw e instanceof Error ? e.message : String(e);
    });
  }
  window.alert = function (message) {
    call("plugin:dialog|message", { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return call("plugin:dialog|confirm", { message: String(message) });
  };
})();
)JS";

// Whether one of the plugin's dialogs is showing. Each is modal, so a page script that asks
// for a thousand would stack a thousand windows over the page: one is shown at a time and the
// others are refused. Main thread only.
struct DialogSlot {
  // True from just before a dialog is shown until its response handler runs.
  bool showing = false;
};
using DialogSlotPtr = std::shared_ptr<DialogSlot>;

// A missing key and a value that is not a boolean both count as false: {"multiple": "true"} holds
// a string, so it reads as false.
bool flag(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Refuses every call while one of the plugin's dialogs is showing.
auto free_slot(DialogSlotPtr slot) {
  // The reader only tests the slot; open_chooser and show_message set it once their dialog is
  // built. The commands share one slot, so a file chooser also blocks a message, and the reverse.
  return [slot = std::move(slot)](const PluginCall&) -> ArgRead<DialogSlotPtr> {
    if (slot->showing) return ArgRefusal{kDialogShowingText};
    return slot;
  };
}

// What a file chooser is asked for: the call's "options" ({title, directory, multiple, filters,
// defaultPath}; a save takes neither a folder nor several files).
struct ChooserRequest {
  bool saving = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  json options;  // for the filters and the default path
};

// Makes the reader for open (false) or save (true). It refuses nothing: options that are missing
// or not an object become an empty object, and the lookups below then fall back to their defaults.
auto chooser_request(bool saving) {
  return [saving](const PluginCall& call) {
    const json* given = find_arg(call.args, "options");
    ChooserRequest request;
    request.options = given != nullptr && given->is_object() ? *given : json::object();
    request.saving = saving;
    // A save drops both flags here, so open_chooser can rely on them: {"directory": true} passed
    // to save still gives a file chooser.
    request.directory = !saving && flag(request.options, "directory");
    request.multiple = !saving && flag(request.options, "multiple");
    request.title = text_arg(request.options, "title",
                             saving              ? "Save"
                             : request.directory ? "Choose folder"
                                                 : "Open");
    return ArgRead<ChooserRequest>(std::move(request));
  };
}

// Adds one GTK filter for each object in "filters". Entries of the wrong type are skipped and the
// call goes on. A filter with no usable extension is still added under its name, but has no
// pattern and so matches no file.
void add_filters(GtkFileChooser* chooser, const json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name = text_arg(f, "name");
    gtk_file_filter_set_name(filter, name.c_str());
    auto extensions = f.find("extensions");
    if (extensions != f.end() && extensions->is_array()) {
      for (const auto& ext : *extensions) {
        if (!ext.is_string()) continue;
        const std::string e = ext.get<std::string>();
        if (e == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        // Case-insensitive, as users name their files either way.
        std::string pattern = "*.";
        // Each letter becomes a two-case class and other characters are copied: "mp4" gives
        // "*.[mM][pP]4". The casts matter because bytes of non-ASCII text can be negative as plain
        // char, which the character functions do not accept.
        for (char c : e) {
          if (std::isalpha(static_cast<unsigned char>(c))) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Picks the starting place from "defaultPath". An existing folder is opened as it is. Otherwise a
// save splits the path, so "/home/a/clip.mp4" starts in "/home/a" with "clip.mp4" as the suggested
// name, and an open preselects the file.
void set_default_path(GtkFileChooser* chooser, const json& options, bool saving, bool directory) {
  std::string path = text_arg(options, "defaultPath");
  // An empty path fails this test as well, so a folder chooser without a default starts in the
  // home folder.
  if (directory && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    // GTK would open a folder chooser in "Recent", where a typed path cannot be chosen: it
    // starts in the given folder, else the home folder.
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    return;
  }
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (saving) {
    char* dir = g_path_get_dirname(path.c_str());
    char* base = g_path_get_basename(path.c_str());
    // If the folder is missing, GTK keeps its own starting place, but the name is still suggested.
    if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(dir);
    g_free(base);
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// Carries what on_chooser_response needs once open_chooser has returned. Its shared pointer keeps
// the slot alive until then.
struct ChooserCall {
  Responder responder;
  DialogSlotPtr slot;
  bool multiple = false;
};

// Resolves with one path, or with an array when several files were allowed, even if only one was
// chosen. Cancelling or closing the dialog is no error: it resolves with null.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer user_data) {
  auto* call = static_cast<ChooserCall*>(user_data);
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (call->multiple) {
      answer = json::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f != nullptr; f = f->next) {
        answer.push_back(static_cast<char*>(f->data));
      }
      // The list and its strings belong to the caller; the JSON array holds copies.
      g_slist_free_full(files, g_free);
    } else if (char* file = gtk_file_chooser_get_filename(chooser)) {
      answer = file;
      g_free(file);
    }
  }
  // Freed before the answer goes out, so a dialog the page asks for on receiving it is not
  // refused.
  call->slot->showing = false;
  call->responder.resolve(answer);
  delete call;
  // GTK does not own a native dialog as it owns a top-level widget, so the reference from its
  // creation is dropped here.
  g_object_unref(dialog);
}

void open_chooser(ShellRuntime& rt, PluginCall& call, const DialogSlotPtr& slot,
                  const ChooserRequest& request) {
  const bool saving = request.saving;
  GtkFileChooserAction action = saving              ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), rt.window.toplevel(), action, saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
  // The answer is a file-system path, which a remote location may not have.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.directory) add_filters(chooser, request.options);
  set_default_path(chooser, request.options, saving, request.directory);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From here the record belongs to on_chooser_response, which deletes it.
  auto* pending = new ChooserCall{call.responder, slot, request.multiple};
  slot->showing = true;
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The counterpart of ChooserCall for message dialogs. The label is kept because a plain message is
// answered with it.
struct MessageCall {
  Responder responder;
  DialogSlotPtr slot;
  bool question = false;
  std::string ok_label;
};

// A question resolves to true for the OK button and to false for the cancel button, Escape or
// closing the window. A plain message resolves to its button's label, however it was closed.
void on_message_response(GtkDialog* dialog, gint response, gpointer user_data) {
  auto* call = static_cast<MessageCall*>(user_data);
  call->slot->showing = false;
  if (call->question) {
    call->responder.resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  } else {
    call->responder.resolve(call->ok_label);
  }
  delete call;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// An unknown kind is shown as information, not refused.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// A message dialog as the call asks for it: {message, title, kind, okButtonLabel} and, for a
// question, cancelButtonLabel. The window's title is the program's name unless given.
struct MessageRequest {
  std::string message;
  std::string title;
  GtkMessageType type = GTK_MESSAGE_INFO;
  std::string ok;
  std::optional<std::string> cancel;  // a question's other answer
};

// The labels of a command's buttons when the page names none; a message has only "Ok".
struct ButtonLabels {
  const char* ok;
  const char* cancel;  // none: not a question
};

// Makes the reader for one command; whether labels.cancel is set decides its form. With {"Yes",
// "No"} the request is a question: "kind" is ignored and cancel gets a value. With {"Ok", nullptr}
// cancel stays empty, which show_message takes as the sign of a plain message.
auto message_request(const ShellRuntime* rt, ButtonLabels labels) {
  return [rt, labels](const PluginCall& call) {
    const json& args = call.args;
    MessageRequest request;
    request.message = text_arg(args, "message");
    // Read at the time of the call, so the runtime must still exist then.
    request.title = text_arg(args, "title", rt->about.product_name);
    request.type = labels.cancel != nullptr ? GTK_MESSAGE_QUESTION
                                            : message_type(text_arg(args, "kind", "info"));
    request.ok = text_arg(args, "okButtonLabel", labels.ok);
    if (labels.cancel != nullptr)
      request.cancel = text_arg(args, "cancelButtonLabel", labels.cancel);
    return ArgRead<MessageRequest>(std::move(request));
  };
}

void show_message(ShellRuntime& rt, PluginCall& call, const DialogSlotPtr& slot,
                  const MessageRequest& request) {
  const bool question = request.cancel.has_value();
  // The "%s" keeps percent signs in the page's text from being read as format directives. GTK adds
  // no buttons of its own, since the labels come from the request.
  GtkWidget* dialog = gtk_message_dialog_new(
      rt.window.toplevel(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      request.type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  if (question)
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok.c_str(), GTK_RESPONSE_OK);
  // Enter then gives the OK answer.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* pending = new MessageCall{call.responder, slot, question, request.ok};
  slot->showing = true;
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace

// The handlers keep the runtime by plain pointer, so it must outlive their calls. The one slot
// made here goes to each command below, which is what limits the plugin to a single dialog.
Plugin make_dialog_plugin(const ShellRuntimePtr& runtime) {
  ShellRuntime* rt = runtime.get();
  auto slot = std::make_shared<DialogSlot>();
  auto chooser = [rt](PluginCall& call, const DialogSlotPtr& held, const ChooserRequest& request) {
    open_chooser(*rt, call, held, request);
  };
  auto message = [rt](PluginCall& call, const DialogSlotPtr& held, const MessageRequest& request) {
    show_message(*rt, call, held, request);
  };
  CommandTable table(
      "dialog",
      {
          plugin_command("open", chooser, free_slot(slot), chooser_request(false)),
          plugin_command("save", chooser, free_slot(slot), chooser_request(true)),
          plugin_command("message", message, free_slot(slot), message_request(rt, {"Ok", nullptr})),
          plugin_command("ask", message, free_slot(slot), message_request(rt, {"Yes", "No"})),
          plugin_command("confirm", message, free_slot(slot),
                         message_request(rt, {"Ok", "Cancel"})),
      });
  Plugin plugin;
  plugin.name = "dialog";
  plugin.page_scripts = {kDialogPageScript};
  plugin.handle = table.handler();
  return plugin;
}

}  // namespace qdrc::shell
