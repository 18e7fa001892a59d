// The error of a tool run that failed after its start: the words the user reads, made from what
// the tool wrote to its standard error and how the run ended (tool_exit.hpp), which the error
// carries beside them.
//
// Internal to src/ffmpeg; callers read AppError::tool_exit(). Callable from any thread; only
// ffmpeg_error_text writes (to the log), everything else is pure code.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.hpp"
#include "base/errors/tool_exit.hpp"

namespace qdrc {

// Turns the whole standard error of a failed FFmpeg/ffprobe run into the text its error
// carries: empty stays empty (and nothing is logged); otherwise the whole text is written to
// the log (our standard error) as "[ffmpeg] {text}" (the runner passes what it kept of the
// stream, so the line is bounded). The result starts with the tool's cause line
// (tool_failure_cause in error_cause.hpp) and a line feed when the text holds one; then comes
// the text, cut by truncate_error_text, without the lines that say that cause again.
std::string ffmpeg_error_text(std::string_view stderr_text);

// The cut of ffmpeg_error_text: a text over 512 bytes keeps its end, where the tools report
// the failure: "… (truncated, see logs for full output)", a line feed, then at most the last
// 512 bytes, starting at a character boundary and, when they hold a line feed, at the line after
// the first one.
std::string truncate_error_text(std::string_view text);

// The text of `tool`'s failed run:
// - exited: "{tool_text}\n{tool} ended with exit code N";
// - signalled: "{tool_text}\n{tool} was stopped by signal N" ("{tool} was stopped" without one);
//   in both, no line feed between when the tool said nothing, one only when its text does not
//   end with one, and "The file looks incomplete (a download or copy that did not finish): its
//   index is missing" and a line feed before it when it holds "moov atom not found";
// - timed_out: "{tool} did not finish within {N} seconds and was stopped";
// - stalled: "{tool} made no progress for {N} seconds and was stopped";
// - not_ended: "{tool} was stopped but has not ended (a file system it uses does not answer);
//   it is left to end on its own";
// - lost: "{tool} process ended unexpectedly".
// N of a limit is its length in seconds, written as printf's "%g" writes it.
std::string tool_failure_text(const std::string& tool, const ToolExit& exit);

// An Ffmpeg error with that text, carrying `exit`.
AppError tool_failure(const std::string& tool, ToolExit exit);

}  // namespace qdrc
