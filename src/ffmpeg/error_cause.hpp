// Why a tool failed, in one line: found in its output so that a failure text can lead with it.
//
// FFmpeg and ffprobe end a failed run with lines that say little ("Conversion failed!") after
// summaries that say a lot about something else (loudnorm's report); the cause is the line that
// names an operating-system error ("...: No space left on device"), one of the tools' own error
// codes ("...: Invalid data found when processing input") or that starts with "Error". Pure
// code, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.hpp"

namespace qdrc {

// The most telling line of a tool's output: the last line that ends with an operating-system
// error's or a tool error code's description, else the last line that starts with "Error"
// (the tools' "[name @ 0x…]" context tags stripped in both cases), else none. Lines end at a
// line feed or a carriage return. The line is trimmed and bounded by bounded_cause_line.
std::optional<std::string> tool_failure_cause(std::string_view output);

// The same line whole (a view into `output`), before any bound.
std::optional<std::string_view> tool_failure_line(std::string_view output);

// A cause line kept to at most kCauseLineLimit bytes, cut at character boundaries with "…" in
// place of what went. The cause is said at the line's end, after the path it names (long when
// it is a film library's folder and title): a line that names a path keeps its start, the end
// after the path and both ends of the path, so only the path's middle gives way. Other lines
// keep their start.
std::string bounded_cause_line(std::string_view line);

// `text` without the lines (ended by a line feed or a carriage return) that, trimmed and with
// their context tags stripped, are `cause`: a text that leads with its cause says it once.
std::string without_lines_saying(std::string_view text, std::string_view cause);

inline constexpr std::size_t kCauseLineLimit = 300;

// One line that says why `error` happened, for a short report of a failure that was survived:
// the tool's cause line when its text carries one (see tool_failure_cause), else the first line
// of its display text, bounded like a cause line.
std::string error_cause_line(const AppError& error);

}  // namespace qdrc
