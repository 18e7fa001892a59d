/*
 * Carries a plugin's answer back to the page at most once. Copies of a Responder share one State,
 * and whichever resolve, reject or final destruction first sets its flag delivers.
 */
#include "shell/plugin.hpp"

#include <atomic>
#include <utility>

namespace qdrc::shell {

struct Responder::State {
  explicit State(Deliver d) : deliver(std::move(d)) {}
  // The last copy going away unanswered still settles the page's promise.
  ~State() {
    if (!done.exchange(true) && deliver) deliver(false, "the plugin dropped the call");
  }
  Deliver deliver;
  std::atomic<bool> done{false};
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

void Responder::resolve(nlohmann::json value) const {
  // exchange returns the old flag, so of two racing threads only one sees false and delivers. A
  // moved-from Responder has no state and does nothing.
  if (state_ && !state_->done.exchange(true) && state_->deliver) {
    state_->deliver(true, std::move(value));
  }
}

void Responder::reject(nlohmann::json error) const {
  if (state_ && !state_->done.exchange(true) && state_->deliver) {
    state_->deliver(false, std::move(error));
  }
}

bool Responder::answered() const {
  return state_ && state_->done.load();
}

std::string command_not_found_text(const std::string& full_name) {
  return "Command " + full_name + " not found";
}

// A value of another type, such as a number, yields the fallback just like a missing key.
std::string text_arg(const nlohmann::json& args, const char* key, std::string fallback) {
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

}  // namespace qdrc::shell
