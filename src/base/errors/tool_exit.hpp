// How a run of one of the tools (ffmpeg, ffprobe) ended when it failed after its start, as data.
//
// The error of such a run (runner.hpp) carries this beside its text, so that a caller that must
// tell an exit code from a kill or a time limit asks the data and never reads the text, whose
// wording is the user's to read. Every fact here is also in the error's text.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qdrc {

// Why the run ended without an answer.
enum class ToolEnd {
  exited,     // the tool ended by itself with an exit code other than 0
  signalled,  // a signal ended the tool: a kill (a cancel, the program's exit) or a crash
  timed_out,  // still running at the run's time limit, and killed
  stalled,    // no sign of work for the run's stall limit, and killed
  not_ended,  // killed, but still there after the grace: left to the reaper
  lost,       // no exit status could be had (the run was abandoned, or reaped elsewhere)
};

struct ToolExit {
  ToolEnd end = ToolEnd::lost;
  // The exit status when the tool ended and was reaped: its exit code, or the signal that ended
  // it (for a limit's kill as well). Neither when it did not end or its status was lost.
  std::optional<int> exit_code;
  std::optional<int> signal;
  // timed_out, stalled: the limit that was reached.
  std::optional<std::chrono::milliseconds> limit;
  // exited, signalled: what the tool said on standard error, as the error's text holds it
  // (ffmpeg_error_text: cut, led by its cause); empty otherwise.
  std::string tool_text;

  friend bool operator==(const ToolExit&, const ToolExit&) = default;
};

}  // namespace qdrc
