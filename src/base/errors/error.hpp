// The application's one error type and the result type that carries it.
//
// Every operation that can fail returns Result<T>: either its value or an AppError. Nothing is
// thrown across a module boundary; code that calls a throwing library catches at its edge and
// converts.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/errors/tool_exit.hpp"

namespace qdrc {

// Which kind of failure an AppError is; the order is the order of the display table.
enum class ErrorKind { Ffmpeg, Probe, Path, Job, Io, Json, Other };

// An error of the JSON reader or writer: its message, as shown behind "JSON error: ".
struct JsonError {
  std::string message;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

class AppError {
 public:
  static AppError ffmpeg(std::string text) { return {ErrorKind::Ffmpeg, std::move(text)}; }
  // A run of a tool that failed after its start: the text, and how the run ended as data.
  static AppError ffmpeg(std::string text, ToolExit exit);
  static AppError probe(std::string text) { return {ErrorKind::Probe, std::move(text)}; }
  static AppError path(std::string text) { return {ErrorKind::Path, std::move(text)}; }
  static AppError job(std::string text) { return {ErrorKind::Job, std::move(text)}; }
  static AppError other(std::string text) { return {ErrorKind::Other, std::move(text)}; }
  // An operating-system input/output error, shown with the platform's message for the code.
  static AppError io(std::error_code code);
  // An input/output error with a message of its own (an OS code seen through a library).
  static AppError io(std::error_code code, std::string message);
  static AppError json(JsonError error) { return {ErrorKind::Json, std::move(error.message)}; }

  ErrorKind kind() const { return kind_; }
  // The payload's own display: the text, the OS message or the JSON reader's message.
  const std::string& payload() const { return payload_; }
  // For Io errors, the OS error code (empty otherwise).
  std::error_code io_code() const { return code_; }
  // For the error of a tool run that failed after its start, how the run ended (null otherwise).
  const ToolExit* tool_exit() const { return tool_exit_.get(); }

  // Errors are equal when they say the same: kind, text and OS code. How a tool's run ended is
  // said by the text already, so an expected error written as text equals the runner's.
  friend bool operator==(const AppError& a, const AppError& b) {
    return a.kind_ == b.kind_ && a.payload_ == b.payload_ && a.code_ == b.code_;
  }

 private:
  AppError(ErrorKind kind, std::string payload, std::error_code code = {})
      : kind_(kind), payload_(std::move(payload)), code_(code) {}

  ErrorKind kind_;
  std::string payload_;
  std::error_code code_;
  // Shared and never changed: an error is copied along its way, its facts stay as they were.
  std::shared_ptr<const ToolExit> tool_exit_;
};

// The display text: the variant's prefix followed by the payload's display.
std::string app_error_message(const AppError& error);

// The JSON form with which a failed command rejects the page's call: a JSON string holding the
// display text (already encoded as JSON text, quotes included).
std::string app_error_to_json(const AppError& error);

// A value or an error. E is AppError for every module interface; the JSON readers use JsonError.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(data_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

 private:
  std::variant<T, E> data_;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & {
    assert(!ok());
    return *error_;
  }
  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

template <class T>
using Result = Expected<T, AppError>;
using Status = Result<void>;

}  // namespace qdrc
