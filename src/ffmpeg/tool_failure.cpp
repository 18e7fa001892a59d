#include "ffmpeg/tool_failure.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>

namespace qdrc {

namespace {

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

}  // namespace qdrc
