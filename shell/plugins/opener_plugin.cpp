#include "shell/plugins/opener_plugin.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "media/file_calls.hpp"
#include "shell/acl/scopes.hpp"
#include "shell/transport/plugin_commands.hpp"

namespace qdrc::shell {

using nlohmann::json;

namespace {

// A click with the primary button (no Meta or Alt, not already handled) on a link that opens a
// new window, or with Ctrl or Shift held, goes to the desktop's handler when its scheme is one
// a desktop opens.
constexpr const char* kOpenerPageScript = R"JS((function () {
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath ? event.composedPath() : [];
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) { anchor = path[i]; break; }
    }
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    var url;
    try { url = new URL(anchor.href); } catch (e) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    event.preventDefault();
    var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qdrc;
    if (handler) {
      // Nobody waits for the answer, which comes as the post's rejection.
      handler.postMessage(JSON.stringify({ cmd: "plugin:opener|open_url", args: { url: url.href } }))
        .catch(function () {});
    }
  });
})();
)JS";

struct LaunchCall {
  Responder responder;
  std::string what;
};

void launch_uri(const std::string& uri, Responder responder, const std::string& what) {
  auto* pending = new LaunchCall{std::move(responder), what};
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<LaunchCall*>(data);
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          call->responder.resolve(nullptr);
        } else {
          call->responder.reject("Failed to open " + call->what + ": " +
                                 (error != nullptr ? error->message : "unknown error"));
          g_clear_error(&error);
        }
        delete call;
      },
      pending);
}

std::string file_uri(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

void open_url(PluginCall& call, const std::string& url, const std::string& with) {
  auto allowed =
      acl::check_open_url(call.global_scope, call.command_scopes, url,
                          with.empty() ? std::nullopt : std::optional<std::string_view>(with));
  if (!allowed) {
    call.responder.reject(allowed.error().message);
    return;
  }
  // "with" names a program of another desktop; here the desktop's handler for the URL decides.
  launch_uri(url, call.responder, url);
}

// Asks whether each of `paths` exists, one after the other, each on the file-call lane of its
// mount: a share that does not answer holds its lane, never the main thread. `then` runs on the
// main thread with the first path that does not exist (or cannot be asked about), or none.
void check_paths_exist(std::shared_ptr<MainQueue> queue, std::vector<std::string> paths,
                       std::size_t next,
                       std::function<void(std::optional<std::string> missing)> then) {
  if (next == paths.size()) {
    queue->post([then = std::move(then)] { then(std::nullopt); });
    return;
  }
  const std::string path = paths[next];
  auto answer = [queue, then](std::optional<std::string> missing) {
    queue->post([then, missing = std::move(missing)] { then(missing); });
  };
  detail::FileCall exists;
  exists.run = [queue, paths, next, then, answer](const std::string&) {
    std::error_code ec;
    if (!std::filesystem::exists(paths[next], ec)) {
      answer(paths[next]);
      return;
    }
    check_paths_exist(queue, paths, next + 1, then);
  };
  exists.refuse = [answer, path](AppError) { answer(path); };
  detail::submit_file_call(path, std::move(exists));
}

void open_path(const ShellRuntime& rt, PluginCall& call, const std::string& path) {
  auto allowed = acl::check_open_path(call.command_scopes, path, [&rt](std::string_view p) {
    return rt.core().is_a_job_output(p);
  });
  if (!allowed) {
    call.responder.reject(allowed.error().message);
    return;
  }
  check_paths_exist(rt.queue, {path}, 0,
                    [responder = call.responder, path](std::optional<std::string> missing) {
                      if (missing) {
                        responder.reject("Failed to open " + path + ": the file does not exist");
                        return;
                      }
                      launch_uri(file_uri(path), responder, path);
                    });
}

struct RevealCall {
  Responder responder;
  std::vector<std::string> paths;
};

void open_folders(RevealCall& call) {
  // One folder is enough: the first file's, which the user asked to see.
  std::string folder = std::filesystem::path(call.paths.front()).parent_path().string();
  launch_uri(file_uri(folder), call.responder, folder);
}

void show_items(const Responder& responder, const std::vector<std::string>& paths);

// The paths to reveal: "paths" (at most kMaxRevealPaths), or else the one "path"; refused when
// there is none, or one is not absolute.
ArgRead<std::vector<std::string>> reveal_paths(const PluginCall& call) {
  std::vector<std::string> paths;
  if (const json* list = find_arg(call.args, "paths"); list != nullptr && list->is_array()) {
    if (list->size() > kMaxRevealPaths) return ArgRefusal{too_many_reveal_paths_text(list->size())};
    for (const auto& p : *list) {
      if (p.is_string()) paths.push_back(p.get<std::string>());
    }
  } else if (auto one = text_arg(call.args, "path"); !one.empty()) {
    paths.push_back(one);
  }
  if (paths.empty()) return ArgRefusal{"reveal_item_in_dir needs at least one path"};
  for (const auto& p : paths) {
    if (p.empty() || p.front() != '/') {
      return ArgRefusal{"Failed to reveal " + p + ": the path does not exist"};
    }
  }
  return paths;
}

void reveal(const ShellRuntime& rt, PluginCall& call, const std::vector<std::string>& paths) {
  check_paths_exist(
      rt.queue, paths, 0, [responder = call.responder, paths](std::optional<std::string> missing) {
        if (missing) {
          responder.reject("Failed to reveal " + *missing + ": the path does not exist");
          return;
        }
        show_items(responder, paths);
      });
}

void show_items(const Responder& responder, const std::vector<std::string>& paths) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) g_variant_builder_add(&uris, "s", file_uri(p).c_str());
  auto* pending = new RevealCall{responder, paths};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    g_variant_builder_clear(&uris);
    open_folders(*pending);
    delete pending;
    return;
  }
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<RevealCall*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
          g_variant_unref(reply);
          call->responder.resolve(nullptr);
        } else {
          // No file manager on the bus (or it refused): show the folder instead.
          g_clear_error(&error);
          open_folders(*call);
        }
        delete call;
      },
      pending);
  g_object_unref(bus);
}

}  // namespace

Plugin make_opener_plugin(const ShellRuntimePtr& runtime) {
  const ShellRuntime* rt = runtime.get();
  Plugin plugin;
  plugin.name = "opener";
  plugin.page_scripts = {kOpenerPageScript};
  plugin.handle =
      CommandTable(
          "opener",
          {
              plugin_command("open_url", open_url, text_arg_or("url"), text_arg_or("with")),
              plugin_command(
                  "open_path",
                  [rt](PluginCall& call, const std::string& path) { open_path(*rt, call, path); },
                  text_arg_or("path")),
              plugin_command(
                  "reveal_item_in_dir",
                  [rt](PluginCall& call, const std::vector<std::string>& paths) {
                    reveal(*rt, call, paths);
                  },
                  reveal_paths),
          })
          .handler();
  return plugin;
}

}  // namespace qdrc::shell
