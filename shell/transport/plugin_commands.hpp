// A plugin's commands as one table of {name, argument readers, handler}: the shell's side of
// the command frame's readers (src/commands/frame.hpp), over a PluginCall.
//
//   CommandTable table("event", {
//       plugin_command("listen", listen, event_name(), integer_arg("handler")),
//       plugin_command("unlisten", unlisten, event_name(), integer_arg("eventId")),
//   });
//   plugin.handle = table.handler();
//
// Contract:
// - A reader is a callable `ArgRead<T>(const PluginCall&)`: the value it reads from the call's
//   arguments, or the whole rejection text the page receives (ArgRefusal). Readers never throw.
// - A command's readers run in the order given; the first refusal rejects the call with its
//   text and the handler does not run. Otherwise the handler runs with the call and the values
//   in order, `handler(call, values...)`, and answers through `call.responder`, at once or
//   later from any thread.
// - `CommandTable::handle` runs the command the call names and returns true; false when the
//   table holds no command of that name (the plugin decides what that answers). A handler that
//   throws all the same is answered "invalid args for command plugin:<plugin>|<command>: ...":
//   no exception leaves the table.
// - The readers here read as the plugins always have: a text, list or object that is missing or
//   of another type gives its fallback; only integer_arg refuses.
// Nothing here depends on GTK.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/error.hpp"
#include "base/errors/invalid_args.hpp"
#include "shell/transport/plugin.hpp"

namespace qdrc::shell {

// Why an argument could not be read: the rejection the page receives, as it is.
struct ArgRefusal {
  std::string text;
};

template <class T>
using ArgRead = Expected<T, ArgRefusal>;

// "invalid args for command {command}: {reason}"
std::string plugin_args_text(std::string_view command, std::string_view reason);

// The value under `key` when `args` is an object holding it; null otherwise.
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key);

// The text under `key` (text_arg): `fallback` when missing or not a text.
inline auto text_arg_or(std::string key, std::string fallback = {}) {
  return [key = std::move(key), fallback = std::move(fallback)](const PluginCall& call) {
    return ArgRead<std::string>(text_arg(call.args, key.c_str(), fallback));
  };
}

// The value under `key` as sent; null when missing.
inline auto value_arg(std::string key) {
  return [key = std::move(key)](const PluginCall& call) {
    const nlohmann::json* value = find_arg(call.args, key);
    return ArgRead<nlohmann::json>(value != nullptr ? *value : nlohmann::json(nullptr));
  };
}

// The object under `key`; an empty object when missing or not an object.
inline auto object_arg_or_empty(std::string key) {
  return [key = std::move(key)](const PluginCall& call) {
    const nlohmann::json* value = find_arg(call.args, key);
    return ArgRead<nlohmann::json>(
        value != nullptr && value->is_object() ? *value : nlohmann::json::object());
  };
}

// The texts of the list under `key`, its other items skipped; none when it is not a list.
inline auto text_list_arg(std::string key) {
  return [key = std::move(key)](const PluginCall& call) {
    std::vector<std::string> texts;
    const nlohmann::json* list = find_arg(call.args, key);
    if (list != nullptr && list->is_array()) {
      for (const auto& item : *list) {
        if (item.is_string()) texts.push_back(item.get<std::string>());
      }
    }
    return ArgRead<std::vector<std::string>>(std::move(texts));
  };
}

// The integer under `key`, as the page sent it (a signed or unsigned JSON number); refused with
// "invalid args for command {command}: {key} must be an integer" otherwise.
inline auto integer_arg(std::string key) {
  return [key = std::move(key)](const PluginCall& call) -> ArgRead<nlohmann::json> {
    const nlohmann::json* value = find_arg(call.args, key);
    if (value == nullptr || !value->is_number_integer()) {
      return ArgRefusal{plugin_args_text(call.command, key + " must be an integer")};
    }
    return *value;
  };
}

// The integer under `key` as an int; `fallback` when missing or not an integer.
inline auto int_arg_or(std::string key, int fallback) {
  return [key = std::move(key), fallback](const PluginCall& call) {
    const nlohmann::json* value = find_arg(call.args, key);
    return ArgRead<int>(value != nullptr && value->is_number_integer() ? value->get<int>()
                                                                       : fallback);
  };
}

// One row of a plugin's table.
struct PluginCommand {
  std::string name;
  std::function<void(PluginCall&)> run;
};

namespace plugin_command_detail {

template <class R>
struct read_value;
template <class T>
struct read_value<ArgRead<T>> {
  using type = T;
};

// The type of what `Reader` reads.
template <class Reader>
using read_value_t =
    typename read_value<std::invoke_result_t<const Reader&, const PluginCall&>>::type;

// Reads every argument in order; the first refusal ends the reading.
template <class... Readers>
Expected<std::tuple<read_value_t<Readers>...>, ArgRefusal> read_all(const PluginCall& call,
                                                                    const Readers&... readers) {
  std::tuple<std::optional<read_value_t<Readers>>...> slots;
  std::optional<ArgRefusal> refusal;
  auto read_one = [&](const auto& reader, auto& slot) {
    auto value = reader(call);
    if (!value) {
      refusal = std::move(value).error();
      return false;
    }
    slot.emplace(std::move(value).value());
    return true;
  };
  const bool all_read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (read_one(readers, std::get<I>(slots)) && ...);
  }
  (std::index_sequence_for<Readers...>{});
  if (!all_read) return std::move(*refusal);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<read_value_t<Readers>...>(std::move(*std::get<I>(slots))...);
  }
  (std::index_sequence_for<Readers...>{});
}

}  // namespace plugin_command_detail

// A row: `handler(call, values...)` once `readers` have all read.
template <class Handler, class... Readers>
PluginCommand plugin_command(std::string name, Handler handler, Readers... readers) {
  return PluginCommand{
      std::move(name),
      [handler = std::move(handler), ... readers = std::move(readers)](PluginCall& call) {
        auto values = plugin_command_detail::read_all(call, readers...);
        if (!values) {
          call.responder.reject(values.error().text);
          return;
        }
        std::apply([&](auto&&... value) { handler(call, std::forward<decltype(value)>(value)...); },
                   std::move(values).value());
      }};
}

// A handler that resolves the call with `answer(values...)`.
template <class Answer>
auto answering(Answer answer) {
  return [answer = std::move(answer)](PluginCall& call, auto&&... values) {
    call.responder.resolve(answer(std::forward<decltype(values)>(values)...));
  };
}

class CommandTable {
 public:
  CommandTable(std::string plugin, std::vector<PluginCommand> commands);

  // Runs the command the call names: false when there is none of that name.
  bool handle(PluginCall& call) const;
  // handle() as a Plugin's handler, over a copy of the table that its copies share.
  std::function<bool(PluginCall&)> handler() const;

  const std::string& plugin() const { return plugin_; }
  std::vector<std::string> names() const;

 private:
  std::string plugin_;
  std::vector<PluginCommand> commands_;
};

}  // namespace qdrc::shell
