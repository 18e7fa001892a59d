/*
 * Carries a page call's arguments in and its single answer out. Argument readers look values up
 * through InvokePayload, and the text functions word their refusals. Whatever the outcome, resolve
 * and reject both go through CommandCall::answer to the answer guard, which rejects the call by
 * itself if it is destroyed unanswered.
 */
#include "commands/frame.hpp"

#include <new>

namespace qdrc {

// Wrapping the bytes in Raw selects the variant's second alternative, which is_raw tests for.
InvokePayload InvokePayload::raw_bytes(std::string bytes) {
  return InvokePayload(Raw{std::move(bytes)});
}

const json::Value* InvokePayload::find(std::string_view key) const {
  const auto* args = std::get_if<json::Value>(&data_);
  // Raw bytes and JSON that is no object look like a missing key here, so readers check is_raw
  // first to give the right reason.
  if (args == nullptr || !args->is_object()) return nullptr;
  auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

std::string json_string_value(std::string_view text) {
  // The replace handler matters: by default dump throws on ill-formed UTF-8, and this function
  // also builds the rejection texts.
  return json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

CommandCall::CommandCall(std::string_view command, InvokePayload args, AppHandlePtr app,
                         std::shared_ptr<const AppState> state, CommandResponder responder)
    : command_(command),
      args_(std::move(args)),
      app_(std::move(app)),
      state_(std::move(state)),
      answer_(std::move(responder), EndedUnanswered{command}) {}

// Written out by hand, so a new member must be added here too, or it will not be carried over into
// the task.
CommandCall::CommandCall(CommandCall&& other) noexcept
    : command_(other.command_),
      args_(std::move(other.args_)),
      app_(std::move(other.app_)),
      state_(std::move(other.state_)),
      answer_(std::move(other.answer_)) {}

// Reached only when the task was torn down before its end (the run-time stopped under it).
void CommandCall::EndedUnanswered::operator()(CommandResponder& respond) const {
  std::string text = "Command ";
  text.append(command);
  text += " ended without an answer";
  respond(CommandAnswer{false, json_string_value(text)});
}

void CommandCall::resolve(std::string json_text) {
  answer(true, std::move(json_text));
}

void CommandCall::reject(std::string json_value) {
  answer(false, std::move(json_value));
}

void CommandCall::answer(bool ok, std::string json) {
  // run_command resolves outside its own try block, so an exception let through here would escape
  // the task.
  try {
    answer_.answer(CommandAnswer{ok, std::move(json)});
  } catch (...) {
    // The shell's delivery failed; there is nobody left to tell.
  }
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command);
  text += " missing required key ";
  text.append(key);
  return text;
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command);
  text += " expected a value for key ";
  text.append(key);
  text += " but the IPC call used a bytes payload";
  return text;
}

std::string state_not_managed_text(std::string_view command) {
  std::string text = "state not managed for field `state` on command `";
  text.append(command);
  text += "`. You must call `.manage()` before using this command";
  return text;
}

namespace frame_detail {

std::string unexpected_failure_text(std::string_view command, std::exception_ptr error) {
  std::string text = "Command ";
  text.append(command);
  text += " failed unexpectedly: ";
  try {
    // `error` must not be null. Rethrowing lets the handlers sort it by type; bad_alloc comes
    // first because std::exception would catch it as well.
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    text += "out of memory";
  } catch (const std::exception& e) {
    text += e.what();
  } catch (...) {
    text += "unknown error";
  }
  return text;
}

}  // namespace frame_detail

}  // namespace qdrc
