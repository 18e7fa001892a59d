#include "ffmpeg/tool_failure.hpp"

#include <chrono>
#include <cstdio>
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

std::string exit_code_text(const std::optional<int>& code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

}  // namespace

std::string tool_failure_text(const std::string& tool, const ToolExit& exit) {
  switch (exit.end) {
    case ToolEnd::exited:
    case ToolEnd::signalled:
      return tool + " exited with code " + exit_code_text(exit.exit_code) + "\n" + exit.tool_text;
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
