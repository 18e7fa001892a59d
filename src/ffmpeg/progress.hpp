// FFmpeg progress stamps: the "time=HH:MM:SS.frac" field of its standard-error status lines, and
// the percentage of a known duration that a stamp stands for.
//
// Pure functions, callable from any thread; they never fail (a text without a readable stamp
// simply gives no value).
#pragma once

#include <optional>
#include <string_view>

namespace qdrc {

// The first "time=HH:MM:SS.frac" stamp anywhere in `piece`, in seconds; nothing when the piece
// has no such stamp (e.g. "time=N/A").
std::optional<double> parse_progress_time(std::string_view piece);

// `time` as a percentage of `duration`, clamped to 0..100; 0 when the duration is 0 or negative.
double progress_percent(double duration, double time);

}  // namespace qdrc
