#include "error.hpp"

#include <cstdio>

#include "error_cause.hpp"

#include <nlohmann/json.hpp>

namespace qdrc {

namespace {

constexpr std::size_t kErrorTextLimit = 512;
constexpr std::string_view kTruncatedSuffix = "\u2026 (truncated, see logs for full output)";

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
  return "";
}

bool is_continuation_byte(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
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

std::string app_error_to_json(const AppError& error) {
  // Replace invalid UTF-8 (tool output is decoded lossily, but paths need not be valid UTF-8).
  return nlohmann::json(app_error_message(error))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string truncate_error_text(std::string_view text) {
  if (text.size() <= kErrorTextLimit) return std::string(text);
  // FFmpeg reports the failure at the end, after its banner and stream listing: keep the end.
  std::size_t start = text.size() - kErrorTextLimit;
  while (start < text.size() && is_continuation_byte(static_cast<unsigned char>(text[start]))) {
    ++start;
  }
  // Begin at a line when the kept part holds one, so the first line is not a fragment.
  const std::size_t line = text.find('\n', start);
  if (line != std::string_view::npos && line + 1 < text.size()) start = line + 1;
  std::string result(kTruncatedSuffix);
  result += '\n';
  result.append(text.substr(start));
  return result;
}

std::string ffmpeg_error_text(std::string_view stderr_text) {
  if (stderr_text.empty()) return {};
  std::string line = "[ffmpeg] ";
  line.append(stderr_text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::string text = truncate_error_text(stderr_text);
  // The cause first: the end of a long run's output is often a summary and "Conversion
  // failed!", with the line that says why pushed out of the kept part. Said once: where the
  // kept part still holds that line, it goes from there.
  const std::optional<std::string_view> cause_line = tool_failure_line(stderr_text);
  if (!cause_line) return text;
  std::string led = bounded_cause_line(*cause_line);
  const std::string rest = without_lines_saying(text, *cause_line);
  if (rest.empty()) return led;
  led += '\n';
  led += rest;
  return led;
}

}  // namespace qdrc
