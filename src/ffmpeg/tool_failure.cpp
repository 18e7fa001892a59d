#include "ffmpeg/tool_failure.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "ffmpeg/error_cause.hpp"

namespace qdrc {

namespace {

constexpr std::size_t kErrorTextLimit = 512;
constexpr std::string_view kTruncatedSuffix = "\u2026 (truncated, see logs for full output)";

bool is_continuation_byte(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

std::string seconds_of(std::optional<std::chrono::milliseconds> limit) {
  const auto length = limit.value_or(std::chrono::milliseconds::zero());
  char text[32];
  std::snprintf(text, sizeof text, "%g",
                std::chrono::duration_cast<std::chrono::duration<double>>(length).count());
  return text;
}

// FFmpeg's words for an MP4 or MOV whose index never got written: the file stops before its
// end, as an unfinished download or copy does.
constexpr std::string_view kMissingIndex = "moov atom not found";

// What the tool said, led by what it means when its words alone would not tell a person, and
// ended by a line feed.
std::string told(const std::string& tool_text) {
  std::string text;
  if (tool_text.find(kMissingIndex) != std::string::npos) {
    text =
        "The file looks incomplete (a download or copy that did not finish): its index is "
        "missing\n";
  }
  text += tool_text;
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::string how_it_ended(const std::string& tool, const ToolExit& exit) {
  if (exit.end == ToolEnd::exited && exit.exit_code) {
    return tool + " ended with exit code " + std::to_string(*exit.exit_code);
  }
  if (exit.signal) return tool + " was stopped by signal " + std::to_string(*exit.signal);
  return tool + " was stopped";
}

}  // namespace

std::string tool_failure_text(const std::string& tool, const ToolExit& exit) {
  switch (exit.end) {
    case ToolEnd::exited:
    case ToolEnd::signalled:
      // The cause first: a person acts on it; how the tool ended is for whoever reads on.
      return told(exit.tool_text) + how_it_ended(tool, exit);
    case ToolEnd::timed_out:
      return tool + " did not finish within " + seconds_of(exit.limit) + " seconds and was stopped";
    case ToolEnd::stalled:
      return tool + " made no progress for " + seconds_of(exit.limit) + " seconds and was stopped";
    case ToolEnd::not_ended:
      return tool +
             " was stopped but has not ended (a file system it uses does not answer); it is left "
             "to end on its own";
    case ToolEnd::lost:
      break;
  }
  return tool + " process ended unexpectedly";
}

AppError tool_failure(const std::string& tool, ToolExit exit) {
  std::string text = tool_failure_text(tool, exit);
  return AppError::ffmpeg(std::move(text), std::move(exit));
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
