// The error of a tool run that failed after its start: the words the user reads, made from how
// the run ended (tool_exit.hpp), which the error carries beside them.
//
// Internal to src/ffmpeg; callers read AppError::tool_exit(). Pure code, callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"
#include "tool_exit.hpp"

namespace qdrc {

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
