/*
 * Finds the row for a call's bare command name and runs it, and holds the helpers the argument
 * readers share. The search takes the first match, so a second row of the same name is not
 * reached.
 */
#include "shell/transport/plugin_commands.hpp"

#include <algorithm>
#include <exception>
#include <memory>

namespace qdrc::shell {

std::string plugin_args_text(std::string_view command, std::string_view reason) {
  std::string text = "invalid args for command ";
  text.append(command);
  text += ": ";
  text.append(reason);
  return text;
}

const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  // The pointer leads into `args` and is valid only while that value lives unchanged.
  return it != args.end() ? &*it : nullptr;
}

CommandTable::CommandTable(std::string plugin, std::vector<PluginCommand> commands)
    : plugin_(std::move(plugin)), commands_(std::move(commands)) {}

bool CommandTable::handle(PluginCall& call) const {
  const auto row = std::find_if(commands_.begin(), commands_.end(),
                                [&call](const PluginCommand& c) { return c.name == call.command; });
  if (row == commands_.end()) return false;
  try {
    row->run(call);
  } catch (const std::exception& e) {
    // The readers refuse with values; this is the last line of defence of a handler.
    call.responder.reject(plugin_args_text("plugin:" + plugin_ + "|" + call.command, e.what()));
  }
  return true;
}

std::function<bool(PluginCall&)> CommandTable::handler() const {
  // The closure owns this copy, so the handler keeps working after the original table is gone.
  auto table = std::make_shared<const CommandTable>(*this);
  return [table](PluginCall& call) { return table->handle(call); };
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const PluginCommand& c : commands_) out.push_back(c.name);
  return out;
}

}  // namespace qdrc::shell
