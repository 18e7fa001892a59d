// The page's calls into the native side: one script message handler with reply, "qdrc".
//
// The page posts one string, JSON {"cmd": name, "args": {...}}; the handler answers exactly once
// with one string, JSON {"ok": value} or {"err": value}, sent as the message of the post's
// rejection so that no script value is ever made on this side. Every call goes through the
// permission check before anything runs, which also decides where it goes: plugin commands
// ("plugin:<plugin>|<command>") reach their plugin with the scopes of the grants that passed;
// application commands (bare names, which the check passes from the local page only) reach the
// invoke handler.
//
// Main thread: handle() and the reply callbacks it is given, which are called and destroyed
// there even when a worker thread answers or holds them last (they hold the page's reply).
// Answers from worker threads are marshalled through the main queue.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/frame.hpp"
#include "shell/acl/invoke_check.hpp"
#include "shell/transport/plugin.hpp"
#include "shell/transport/shell_runtime.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qdrc::shell {

// Who is calling: whether the page is the application's own (served from the app scheme), and
// the labels of its window and web view.
struct CallOrigin {
  bool local = false;
  std::string window_label;
  std::string webview_label;
};

// The permission check's answer for one invoke, and where the call goes when it passes.
struct AccessVerdict {
  bool allowed = false;
  std::string refusal;  // the rejection text when not allowed
  std::vector<nlohmann::json> command_scopes;
  std::optional<nlohmann::json> global_scope;
  // Application: to the invoke handler; any other: to the plugin the name names.
  acl::InvokeRoute route = acl::InvokeRoute::Plugin;
};

// The permission table's answer (acl::check_invoke) as a verdict.
AccessVerdict verdict_of(acl::InvokeDecision decision);

// The permission table's check of one invoke; `full_name` is the name as invoked. Every name
// goes through it, an application command's too.
using AccessCheck = std::function<AccessVerdict(const std::string& full_name, const CallOrigin&)>;

// The application's commands: its dispatcher over the core's state, which the application binds
// (see Application). `responder` is called exactly once, from any thread.
using InvokeFn =
    std::function<void(std::string_view name, InvokePayload args, CommandResponder responder)>;

class Bridge {
 public:
  Bridge(ShellRuntimePtr runtime, AccessCheck check, std::vector<Plugin> plugins);

  // Registers the "qdrc" handler on the web view's content manager.
  void attach(WebKitUserContentManager* manager);

  // One call: `reply` receives the answer's JSON text exactly once, on the main thread.
  void handle(std::string_view message, const CallOrigin& origin,
              std::function<void(std::string)> reply);

  void set_invoke_handler(InvokeFn handler) { invoke_ = std::move(handler); }

  const std::vector<Plugin>& plugins() const { return plugins_; }
  // Runs every plugin's exit hook once, in registration order.
  void run_exit_hooks();

 private:
  void handle_plugin_call(const std::string& name, nlohmann::json args,
                          const AccessVerdict& verdict, Responder responder);

  ShellRuntimePtr runtime_;
  AccessCheck check_;
  InvokeFn invoke_;
  std::vector<Plugin> plugins_;
  bool exit_hooks_ran_ = false;
};

// {"ok": value} / {"err": value} as compact JSON text.
std::string ok_reply(const nlohmann::json& value);
std::string err_reply(const nlohmann::json& value);

// True for the pages of the application's own origin.
bool is_local_page_uri(std::string_view uri);

// True for `start` itself and its forms with a query or a fragment ("?…", "#…").
bool is_start_page_uri(std::string_view uri, std::string_view start);

}  // namespace qdrc::shell
