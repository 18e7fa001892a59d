/*
 * Implements the handle through which a plugin call gets its one answer, and two small text
 * helpers. Copies of a Responder share one State, whose AnswerOnce takes the answer from whichever
 * copy comes first. A default-made Responder has no State: resolve and reject do nothing and
 * answered() stays false.
 */
#include "shell/transport/plugin.hpp"

#include <utility>

#include "base/async/answer_once.hpp"

namespace qdrc::shell {

namespace {

// The last copy going away unanswered still settles the page's promise.
struct PluginDroppedCall {
  void operator()(Responder::Deliver& deliver) const {
    deliver(false, "the plugin dropped the call");
  }
};

}  // namespace

struct Responder::State {
  explicit State(Deliver deliver) : once(std::move(deliver), PluginDroppedCall{}) {}
  AnswerOnce<Deliver, PluginDroppedCall> once;
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

void Responder::resolve(nlohmann::json value) const {
  if (state_) state_->once.answer(true, std::move(value));
}

void Responder::reject(nlohmann::json error) const {
  if (state_) state_->once.answer(false, std::move(error));
}

bool Responder::answered() const {
  return state_ && state_->once.answered();
}

std::string command_not_found_text(const std::string& full_name) {
  return "Command " + full_name + " not found";
}

std::string text_arg(const nlohmann::json& args, const char* key, std::string fallback) {
  const auto it = args.find(key);
  // find() gives end() on a JSON value that is not an object, so no type check is needed before
  // it.
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

}  // namespace qdrc::shell
