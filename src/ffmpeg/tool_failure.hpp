// The error of a tool run that failed after its start: the words the user reads, made from how
// the run ended (tool_exit.hpp), which the error carries beside them.
//
// Internal to src/ffmpeg; callers read AppError::tool_exit(). Pure code, callable from any thread.
#pragma once

#include <string>

#include "error.hpp"
#include "tool_exit.hpp"

namespace qdrc {

// The text of `tool`'s failed run:
// - exited: "{tool} exited with code Some(N)\n{tool_text}";
// - signalled: "{tool} exited with code None\n{tool_text}";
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
