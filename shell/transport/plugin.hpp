// The interface between the window's bridge and the plugins behind "plugin:<name>|<command>".
//
// Contract:
// - The bridge checks every call against the permission table before a plugin sees it, then
//   offers it to the plugin named in the call. `handle` runs on the main thread and must return
//   promptly: long work goes to a thread or the run-time and answers through the Responder.
// - Every call is answered exactly once. A Responder may be copied and called from any thread;
//   the first answer wins, later ones are ignored. A call whose every Responder copy is dropped
//   unanswered is rejected with "the plugin dropped the call", so the page's promise settles.
// - A Channel sends ordered messages to a page channel; copyable, callable from any thread.
// - Nothing here depends on GTK: plugins can be driven by tests with their own Responder.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qdrc::shell {

// A copyable handle on the call's one answer (answer_once.hpp): every copy shares it.
class Responder {
 public:
  // `deliver(ok, value)` receives the one answer; it is called at most once, from the thread
  // that answers. The bridge's own deliver marshals the answer to the main thread.
  using Deliver = std::function<void(bool ok, nlohmann::json value)>;

  Responder() = default;
  explicit Responder(Deliver deliver);

  void resolve(nlohmann::json value) const;
  void reject(nlohmann::json error) const;
  // True once resolve or reject has been called on any copy.
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Channel {
 public:
  using Send = std::function<void(nlohmann::json message)>;

  Channel() = default;
  explicit Channel(Send send) : send_(std::make_shared<Send>(std::move(send))) {}

  // Messages reach the page in the order of these calls (the index is assigned by the sender).
  void send(nlohmann::json message) const {
    if (send_ && *send_) (*send_)(std::move(message));
  }

 private:
  std::shared_ptr<Send> send_;
};

struct PluginCall {
  std::string command;  // the name after "|", e.g. "download_and_install"
  nlohmann::json args;  // the argument object as the page sent it
  // The ScopeRecords ({"allow": [...], "deny": [...]}) of the grants that passed the check.
  std::vector<nlohmann::json> command_scopes;
  // The plugin's global ScopeRecord, if it has one.
  std::optional<nlohmann::json> global_scope;
  // Turns a "__CHANNEL__:<id>" argument value into a Channel; none for any other value.
  std::function<std::optional<Channel>(const nlohmann::json&)> channel_from;
  Responder responder;
};

struct Plugin {
  std::string name;                         // "updater"
  std::function<bool(PluginCall&)> handle;  // false: not one of this plugin's commands
  std::function<void()> on_exit;            // run once when the loop ends (may be empty)
  std::vector<std::string> page_scripts;    // injected at document start (may be empty)
};

// The rejection text of a call that no plugin command answers: "Command {name} not found".
std::string command_not_found_text(const std::string& full_name);

// The text argument `key` of a call's arguments (or of an object inside them); `fallback` when
// it is missing or not a string, or when `args` is not an object.
std::string text_arg(const nlohmann::json& args, const char* key, std::string fallback = {});

}  // namespace qdrc::shell
