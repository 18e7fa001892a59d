#include "shell/transport/bridge.hpp"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "base/async/answer_once.hpp"
#include "base/json/json.hpp"
#include "commands/frame.hpp"

namespace qdrc::shell {

namespace {

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A reply callback that may be called from any thread: it hops to the main thread first. The
// callback is also destroyed there, whichever thread lets go of it last: what it holds (the
// page's reply among it) belongs to the main thread. Once the queue has closed (the program is
// ending) a callback still held is left to the process's end.
std::function<void(std::string)> from_any_thread(const std::shared_ptr<MainQueue>& queue,
                                                 std::function<void(std::string)> reply) {
  using Reply = std::function<void(std::string)>;
  std::shared_ptr<Reply> shared(new Reply(std::move(reply)),
                                [queue](Reply* r) { queue->post([r] { delete r; }); });
  return [queue, shared](std::string text) {
    queue->post([shared, text = std::move(text)]() mutable { (*shared)(std::move(text)); });
  };
}

// The reply of one page message. The answer goes back as the reply's message text, a plain
// string WebKit copies to the page: no script value is made on this side at all. A value would
// have to live in a script context of this process, and neither kind holds up: WebKit's own
// context behind the message is recycled once it has been idle a while (a late answer made
// there crashed), and a context of our own runs a second engine beside WebKit's (a long queue's
// stream of answers crashed in the allocator). The page's module reads the answer from the
// rejection (see web/src/ipc).
// Main thread only: created in the handler, answered and destroyed on the main queue.
class ReplySender {
 public:
  explicit ReplySender(WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)) {}
  ReplySender(ReplySender&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}
  ReplySender& operator=(ReplySender&&) = delete;
  ~ReplySender() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
  }

  void operator()(const std::string& text) {
    if (reply_ == nullptr) return;
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }

 private:
  WebKitScriptMessageReply* reply_;
};

struct ShellDroppedCall {
  void operator()(ReplySender& send) const { send(err_reply("the shell dropped the call")); }
};

using PendingReply = AnswerOnce<ReplySender, ShellDroppedCall>;

struct HandlerData {
  Bridge* bridge;
  ShellRuntime* runtime;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* data = static_cast<HandlerData*>(user_data);
  // Held by the answer callback, which the bridge answers and destroys on the main thread.
  auto pending = std::make_shared<PendingReply>(ReplySender(reply), ShellDroppedCall{});

  // Everything the call needs is copied out of the message now; the value is not kept.
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw != nullptr ? raw : "";
    g_free(raw);
  }
  CallOrigin origin;
  const char* uri = data->runtime->window.view() != nullptr
                        ? webkit_web_view_get_uri(data->runtime->window.view())
                        : nullptr;
  origin.local = uri != nullptr && is_local_page_uri(uri);
  origin.window_label = data->runtime->window.label();
  origin.webview_label = data->runtime->window.label();
  data->bridge->handle(text, origin, [pending](std::string answer) { pending->answer(answer); });
  return TRUE;
}

}  // namespace

// Written around the value's own text: wrapping the value in a new document would copy it.
std::string ok_reply(const nlohmann::json& value) {
  return "{\"ok\":" + dump(value) + "}";
}

std::string err_reply(const nlohmann::json& value) {
  return "{\"err\":" + dump(value) + "}";
}

AccessVerdict verdict_of(acl::InvokeDecision decision) {
  AccessVerdict verdict;
  if (!decision) {
    verdict.refusal = std::move(decision).error().message;
    return verdict;
  }
  acl::InvokePass pass = std::move(decision).value();
  verdict.allowed = true;
  verdict.command_scopes = std::move(pass.command_scopes);
  verdict.global_scope = std::move(pass.global_scope);
  verdict.route = pass.route;
  return verdict;
}

bool is_local_page_uri(std::string_view uri) {
  return uri == "app://localhost" || uri.starts_with("app://localhost/");
}

bool is_start_page_uri(std::string_view uri, std::string_view start) {
  if (start.empty() || !uri.starts_with(start)) return false;
  const std::string_view rest = uri.substr(start.size());
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

Bridge::Bridge(ShellRuntimePtr runtime, AccessCheck check, std::vector<Plugin> plugins)
    : runtime_(std::move(runtime)), check_(std::move(check)), plugins_(std::move(plugins)) {}

void Bridge::attach(WebKitUserContentManager* manager) {
  // Lives as long as the content manager, which lives as long as the process.
  auto* data = new HandlerData{this, runtime_.get()};
  g_signal_connect_data(
      manager, "script-message-with-reply-received::qdrc", G_CALLBACK(on_message), data,
      [](gpointer d, GClosure*) { delete static_cast<HandlerData*>(d); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "qdrc", nullptr);
}

void Bridge::handle(std::string_view message, const CallOrigin& origin,
                    std::function<void(std::string)> reply) {
  auto answer = from_any_thread(runtime_->queue, std::move(reply));
  // The program's own parser, with its bound on nesting: a copy, a dump or a comparison of
  // the value walks it recursively, and a page's message nested thousands deep would overflow
  // the main thread's stack in any of them.
  auto parsed = json::parse(message);
  if (!parsed && parsed.error().message.starts_with("recursion limit exceeded")) {
    answer(err_reply("invalid invoke message: " + parsed.error().message));
    return;
  }
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") ||
      !(*parsed)["cmd"].is_string()) {
    answer(err_reply("invalid invoke message: expected {\"cmd\": text, \"args\": object}"));
    return;
  }
  nlohmann::json& call = *parsed;
  std::string name = call["cmd"].get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (auto it = call.find("args"); it != call.end() && !it->is_null()) args = std::move(*it);

  AccessVerdict verdict = check_(name, origin);
  if (!verdict.allowed) {
    answer(err_reply(verdict.refusal));
    return;
  }
  if (verdict.route != acl::InvokeRoute::Application) {
    Responder responder([answer](bool ok, nlohmann::json value) {
      answer(ok ? ok_reply(value) : err_reply(value));
    });
    handle_plugin_call(name, std::move(args), verdict, std::move(responder));
    return;
  }
  if (!invoke_) {
    answer(err_reply(acl::not_found_message(name)));
    return;
  }
  invoke_(name, InvokePayload(std::move(args)), [answer](CommandAnswer a) {
    std::string text = a.ok ? "{\"ok\":" : "{\"err\":";
    text += a.json;
    text += '}';
    answer(std::move(text));
  });
}

void Bridge::handle_plugin_call(const std::string& name, nlohmann::json args,
                                const AccessVerdict& verdict, Responder responder) {
  // "plugin:<plugin>|<command>"; a name of another form names no plugin.
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) {
    responder.reject(command_not_found_text(name));
    return;
  }
  const std::size_t bar = name.find('|');
  const std::string plugin_name = name.substr(
      kPrefix.size(), bar == std::string::npos ? std::string::npos : bar - kPrefix.size());
  const std::string command = bar == std::string::npos ? std::string() : name.substr(bar + 1);
  for (auto& plugin : plugins_) {
    if (plugin.name != plugin_name || !plugin.handle) continue;
    PluginCall call;
    call.command = command;
    call.args = std::move(args);
    call.command_scopes = verdict.command_scopes;
    call.global_scope = verdict.global_scope;
    ShellRuntime* rt = runtime_.get();
    call.channel_from = [rt](const nlohmann::json& value) -> std::optional<Channel> {
      if (!value.is_string()) return std::nullopt;
      std::int64_t id = channel_id_from(value.get_ref<const std::string&>());
      if (id < 0) return std::nullopt;
      return rt->page.channel(id);
    };
    call.responder = responder;
    if (plugin.handle(call)) return;
    break;
  }
  responder.reject(command_not_found_text(name));
}

void Bridge::run_exit_hooks() {
  if (exit_hooks_ran_) return;
  exit_hooks_ran_ = true;
  for (auto& plugin : plugins_) {
    if (plugin.on_exit) plugin.on_exit();
  }
}

}  // namespace qdrc::shell
