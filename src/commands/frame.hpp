// The command frame: one page call as its command task sees it, the readers of its arguments
// and the one path through which it answers.
//
// A call is answered exactly once. `run_command` reads the arguments in the order given,
// rejects the call with the first reader's refusal (the body does not run), otherwise runs the
// body and resolves the call with the body's JSON text or rejects it with the display text of
// the body's AppError. A call that is destroyed unanswered (its task never ran to the end)
// rejects itself, so the page's promise always settles.
//
// Thread: the whole frame runs on a worker of the run-time; the responder is called from there.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "base/async/answer_once.hpp"
#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "base/errors/invalid_args.hpp"
#include "base/json/json.hpp"
#include "base/program/app_handle.hpp"

namespace qdrc {

struct AppState;  // commands/commands.hpp

// The arguments of one call as the shell hands them over: the JSON value the shell parsed from
// the page's argument text (normally an object with camelCase keys), or the raw bytes the page
// sent in place of JSON.
class InvokePayload {
 public:
  InvokePayload() : data_(json::Value::object()) {}
  InvokePayload(json::Value args) : data_(std::move(args)) {}
  static InvokePayload raw_bytes(std::string bytes);

  bool is_raw() const { return data_.index() == 1; }
  // The value under `key` when the payload is a JSON object holding it; null otherwise.
  const json::Value* find(std::string_view key) const;

 private:
  struct Raw {
    std::string bytes;
  };
  explicit InvokePayload(Raw raw) : data_(std::move(raw)) {}
  std::variant<json::Value, Raw> data_;
};

// How a call ends: resolved with the result's compact JSON text (`ok`), or rejected with a
// JSON value, always a JSON string holding the text the page shows.
struct CommandAnswer {
  bool ok = false;
  std::string json;
  friend bool operator==(const CommandAnswer&, const CommandAnswer&) = default;
};

// Receives the answer of one call, exactly once, on a worker thread of the run-time. It must
// return promptly (hand the answer over; never wait for the page).
using CommandResponder = std::function<void(CommandAnswer)>;

// A JSON string value (quotes included) holding `text`; ill-formed UTF-8 is replaced.
std::string json_string_value(std::string_view text);

// The answer of a command without a result value.
inline std::string null_answer() {
  return "null";
}

// One accepted call: owned by its command task from the dispatcher to the answer.
class CommandCall {
 public:
  // `command` must outlive the call (the dispatcher passes its table's names).
  CommandCall(std::string_view command, InvokePayload args, AppHandlePtr app,
              std::shared_ptr<const AppState> state, CommandResponder responder);
  CommandCall(CommandCall&& other) noexcept;
  CommandCall& operator=(CommandCall&&) = delete;
  CommandCall(const CommandCall&) = delete;
  CommandCall& operator=(const CommandCall&) = delete;

  std::string_view command() const { return command_; }
  const InvokePayload& args() const { return args_; }
  const AppHandlePtr& app() const { return app_; }
  // Null when no AppState was registered when the call arrived.
  const std::shared_ptr<const AppState>& state() const { return state_; }

  // Each answers the call; the first answer wins and later ones are ignored.
  void resolve(std::string json_text);
  void reject(std::string json_value);
  bool answered() const { return answer_.answered(); }

 private:
  // The rejection of a call whose task was torn down before its end.
  struct EndedUnanswered {
    std::string_view command;
    void operator()(CommandResponder& respond) const;
  };

  void answer(bool ok, std::string json);

  std::string_view command_;
  InvokePayload args_;
  AppHandlePtr app_;
  std::shared_ptr<const AppState> state_;
  AnswerOnce<CommandResponder, EndedUnanswered> answer_;
};

// Why an argument could not be read: the full rejection text the page receives.
struct ArgRejection {
  std::string text;
};

template <class T>
using ArgResult = Expected<T, ArgRejection>;

// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);
// "state not managed for field `state` on command `{command}`. You must call `.manage()` ..."
std::string state_not_managed_text(std::string_view command);

// Reader of the injected application handle "app"; cannot fail.
struct AppArg {
  using value_type = AppHandlePtr;
  ArgResult<value_type> read(const CommandCall& call) const { return call.app(); }
};

// Reader of the injected AppState "state"; fails when none is registered.
struct StateArg {
  using value_type = std::shared_ptr<const AppState>;
  ArgResult<value_type> read(const CommandCall& call) const {
    if (!call.state()) return ArgRejection{state_not_managed_text(call.command())};
    return call.state();
  }
};

// Reader of a required page argument under `key`: missing is refused with the missing-key text,
// a value that `read` refuses with the JSON reader's reason.
template <class T, class Read>
struct PageArg {
  using value_type = T;
  std::string_view key;
  Read reader;

  ArgResult<T> read(const CommandCall& call) const {
    if (call.args().is_raw()) return refuse(call, bytes_payload_text(call.command(), key));
    const json::Value* value = call.args().find(key);
    if (value == nullptr) return refuse(call, missing_key_text(call.command(), key));
    Expected<T, JsonError> result = reader(*value);
    if (!result) return refuse(call, result.error().message);
    return std::move(result).value();
  }

 private:
  ArgRejection refuse(const CommandCall& call, std::string_view reason) const {
    return ArgRejection{invalid_args_text(key, call.command(), reason)};
  }
};

// Reader of an optional page argument: a missing key gives none; a present value (null
// included) goes to `reader`, which reads it as std::optional<T>.
template <class T, class Read>
struct OptionalPageArg {
  using value_type = std::optional<T>;
  std::string_view key;
  Read reader;

  ArgResult<value_type> read(const CommandCall& call) const {
    if (call.args().is_raw()) {
      return ArgRejection{
          invalid_args_text(key, call.command(), bytes_payload_text(call.command(), key))};
    }
    const json::Value* value = call.args().find(key);
    if (value == nullptr) return value_type{};
    Expected<value_type, JsonError> result = reader(*value);
    if (!result)
      return ArgRejection{invalid_args_text(key, call.command(), result.error().message)};
    return std::move(result).value();
  }
};

// page_arg<T>("jobId", json::read_string): a required argument read by `read`.
template <class T, class Read>
PageArg<T, Read> page_arg(std::string_view key, Read read) {
  return PageArg<T, Read>{key, std::move(read)};
}

// optional_page_arg<T>("audioStreamIndex", json::read_optional_u64).
template <class T, class Read>
OptionalPageArg<T, Read> optional_page_arg(std::string_view key, Read read) {
  return OptionalPageArg<T, Read>{key, std::move(read)};
}

namespace frame_detail {

// Reads every argument in order; stops at the first refusal.
template <class... Readers>
ArgResult<std::tuple<typename Readers::value_type...>> read_all(const CommandCall& call,
                                                                const Readers&... readers) {
  std::tuple<std::optional<typename Readers::value_type>...> slots;
  std::optional<ArgRejection> refusal;
  auto read_one = [&](const auto& reader, auto& slot) {
    auto value = reader.read(call);
    if (!value) {
      refusal = std::move(value).error();
      return false;
    }
    slot.emplace(std::move(value).value());
    return true;
  };
  auto all_read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto reader_refs = std::forward_as_tuple(readers...);
    return (read_one(std::get<I>(reader_refs), std::get<I>(slots)) && ...);
  }
  (std::index_sequence_for<Readers...>{});
  if (!all_read) return std::move(*refusal);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<typename Readers::value_type...>(std::move(*std::get<I>(slots))...);
  }
  (std::index_sequence_for<Readers...>{});
}

// The rejection of a call whose body threw: the frame's last line of defence.
std::string unexpected_failure_text(std::string_view command, std::exception_ptr error);

}  // namespace frame_detail

// The command task: reads the arguments with `readers` in order, runs `body` with their values
// and answers the call. `body` is a callable (a plain function is the norm) taking the readers'
// values in order and returning Task<Result<std::string>>, the string being the result's
// compact JSON text.
template <class Body, class... Readers>
Task<void> run_command(CommandCall call, Body body, Readers... readers) {
  std::optional<Result<std::string>> outcome;
  std::exception_ptr failure;
  try {
    auto args = frame_detail::read_all(call, readers...);
    if (!args) {
      call.reject(json_string_value(args.error().text));
      co_return;
    }
    auto task = std::apply(body, std::move(args).value());
    outcome.emplace(co_await std::move(task));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    call.reject(json_string_value(frame_detail::unexpected_failure_text(call.command(), failure)));
  } else if (outcome->ok()) {
    call.resolve(std::move(*outcome).value());
  } else {
    call.reject(app_error_to_json(outcome->error()));
  }
}

}  // namespace qdrc
