// A job's loudness pass 1 with two readings at once: loudnorm's own measuring pass, and loudnorm
// held in its linear mode (audio/loudness.hpp, build_linear_measure_filter), which meters the
// same input for less than half the cost. When the second pass is going to apply one gain (its
// linear mode), it needs only what that meter reads; the measuring pass costs more than the DRC
// graph itself, since loudnorm runs its whole level-following work at 192 kHz to find the offset
// that only a second pass following the level uses. Started together, the first reading to
// settle the question ends the other: the linear reading when it finds one gain enough, the
// measuring pass whenever it ends.
//
// The linear reading runs at a lower priority: on a machine with cores to spare it finishes in
// about half the time of the measuring pass, and where the measuring pass needs every core it
// takes mostly what that pass leaves.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "audio/graph.hpp"
#include "audio/loudness.hpp"
#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "ffmpeg/runner.hpp"
#include "media/probe.hpp"

namespace qdrc {

// How far inside loudnorm's own bounds (true peak after the gain, range) the linear reading
// must lie for its values to be used: its integrated loudness can differ from the measuring
// pass's by a few hundredths, and a film that close to a bound gets the measuring pass's values,
// whichever way loudnorm then goes.
inline constexpr double kLinearReadingMargin = 0.1;

// The niceness of the linear reading's processes.
inline constexpr int kLinearReadingNiceness = 10;

// The shortest film the linear reading runs for (seconds). Loudnorm's measuring pass meters the
// last of a film on its own: over a few seconds its loudness and range come out a few tenths from
// the linear reading's, over half a minute a few hundredths.
inline constexpr double kMinLinearReadingSecs = 30.0;

// The id under which the linear reading of job `job_id` is entered in the runner's table.
std::string linear_reading_id(const std::string& job_id);

// The job's pass 1 as measure_loudnorm_pass1 (jobs/pipeline.hpp) takes it. With `decoded`, a
// non-empty `job_id`, no all-channel meter and a film of at least kMinLinearReadingSecs, the
// linear reading (its target offset written as 0) runs beside the measuring pass
// under linear_reading_id(job_id); the answer is the measuring pass's values when it ended
// well, else the linear reading's when they lie inside the bounds by kLinearReadingMargin, else
// the measuring pass's failure. Progress comes from the measuring pass. A cancel (a kill under
// `job_id`) ends both: the measuring pass's end, whatever it is, ends the linear reading.
Task<Result<LoudnormMeasurement>> measure_first_pass(
    FfmpegRunner& runner, std::string input_path, FilterGraph graph, std::string job_id,
    double duration_secs, std::function<void(double)> progress,
    std::function<bool()> cancel_requested, bool meter_all_channels,
    std::optional<AudioStreamInfo> decoded, std::optional<AudioStreamInfo> graph_output);

}  // namespace qdrc
