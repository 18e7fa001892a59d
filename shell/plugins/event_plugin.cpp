// The event plugin: the page's subscriptions to events (listen, unlisten) and its own events
// (emit, emit_to), delivered to the page's listeners through the main queue.
#include <cstdint>
#include <memory>
#include <string>

#include "shell/plugins/core_plugins.hpp"
#include "shell/transport/events.hpp"

namespace qdrc::shell {

namespace {

using nlohmann::json;

// The call's "event", refused unless it is a valid event name.
ArgRead<std::string> event_name(const PluginCall& call) {
  std::string event = text_arg(call.args, "event");
  if (!is_valid_event_name(event)) return ArgRefusal{kInvalidEventNameText};
  return event;
}

void add_listener(ShellRuntime& rt, PluginCall& call, const std::string& event,
                  const json& handler) {
  if (!rt.page.listen(event, handler.get<std::int64_t>())) {
    call.responder.reject(too_many_listeners_text(event));
    return;
  }
  call.responder.resolve(handler);
}

void remove_listener(ShellRuntime& rt, PluginCall& call, const std::string& event, const json& id) {
  rt.page.unlisten(event, id.get<std::int64_t>());
  call.responder.resolve(nullptr);
}

// One window, one web view: every target is the page itself.
void emit_event(ShellRuntime& rt, PluginCall& call, const std::string& event, const json& payload) {
  std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  rt.queue->post([weak = std::weak_ptr<MainQueue>(rt.queue), &rt, event, text] {
    rt.page.deliver_event(event, text);
  });
  call.responder.resolve(nullptr);
}

}  // namespace

Plugin make_event_plugin(ShellRuntime* rt) {
  auto on_rt = [rt](auto command) {
    return [rt, command](PluginCall& call, auto&&... values) { command(*rt, call, values...); };
  };
  return providing_only(CommandTable(
      "event",
      {
          plugin_command("listen", on_rt(add_listener), event_name, integer_arg("handler")),
          plugin_command("unlisten", on_rt(remove_listener), event_name, integer_arg("eventId")),
          plugin_command("emit", on_rt(emit_event), event_name, value_arg("payload")),
          plugin_command("emit_to", on_rt(emit_event), event_name, value_arg("payload")),
      }));
}

}  // namespace qdrc::shell
