/*
 * Builds the AppErrors that carry a tool's exit or an OS code, and turns an AppError into display
 * text: a prefix chosen by kind, then the payload. The JSON form encodes that same text.
 */
#include "base/errors/error.hpp"

#include <nlohmann/json.hpp>

namespace qdrc {

namespace {

std::string_view prefix_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Ffmpeg:
      return "FFmpeg error: ";
    case ErrorKind::Probe:
      return "Media probe failed: ";
    case ErrorKind::Path:
      return "Path error: ";
    case ErrorKind::Job:
      return "Job error: ";
    case ErrorKind::Io:
      return "IO error: ";
    case ErrorKind::Json:
      return "JSON error: ";
    case ErrorKind::Other:
      return "";
  }
  // Reached only by a value outside the enumerators, since each named kind returns above.
  return "";
}

}  // namespace

AppError AppError::ffmpeg(std::string text, ToolExit exit) {
  AppError error(ErrorKind::Ffmpeg, std::move(text));
  error.tool_exit_ = std::make_shared<const ToolExit>(std::move(exit));
  return error;
}

AppError AppError::io(std::error_code code) {
  return {ErrorKind::Io, code.message(), code};
}

AppError AppError::io(std::error_code code, std::string message) {
  return {ErrorKind::Io, std::move(message), code};
}

std::string app_error_message(const AppError& error) {
  std::string text(prefix_of(error.kind()));
  text += error.payload();
  return text;
}

// By default dump throws on invalid UTF-8; the replace handler puts U+FFFD there instead. Quotes
// are escaped, so a Job error with payload no "x" becomes "Job error: no \"x\"".
std::string app_error_to_json(const AppError& error) {
  // Replace invalid UTF-8 (tool output is decoded lossily, but paths need not be valid UTF-8).
  return nlohmann::json(app_error_message(error))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qdrc
