// Two-pass loudness normalisation to -23 LUFS (loudnorm) and the clip loudness meter (ebur128).
//
// Everything but measure_integrated_loudness is a pure function, safe from any thread.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "audio/graph.hpp"
#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "base/json/fields.hpp"
#include "base/json/json.hpp"
#include "ffmpeg/runner.hpp"

namespace qdrc {

// The label of the loudnorm stages' output pad.
inline constexpr std::string_view kLoudnormOutputLabel = "lnout";

// Five values of loudnorm's JSON summary, kept exactly as FFmpeg printed them.
struct LoudnormMeasurement {
  std::string input_i;
  std::string input_tp;
  std::string input_lra;
  std::string input_thresh;
  std::string target_offset;
  // The integrated loudness over every channel, each weighted by its place (FFmpeg's ebur128
  // meter), as a number text; measured only for outputs of more than six channels, of which
  // loudnorm's own meter counts the first six alone. Not part of loudnorm's JSON.
  std::optional<std::string> all_channels_i = std::nullopt;

  friend bool operator==(const LoudnormMeasurement&, const LoudnormMeasurement&) = default;
};

// The five values' table (json/fields.hpp): loudnorm's keys, each a JSON string.
const json::Fields<LoudnormMeasurement>& loudnorm_measurement_fields();

// Reads the record from a JSON object (any member order, unknown keys skipped, every member a
// JSON string, all five required, a repeat refused) or from an array of the five values.
const json::RecordReader<LoudnormMeasurement>& loudnorm_measurement_reader();

// The object with the five members in field order, each a JSON string (for the resume state).
json::Ordered loudnorm_measurement_to_json(const LoudnormMeasurement& measurement);

// Extends `graph` with the measuring loudnorm stage that prints JSON; label "lnout". With
// `meter_all_channels` an ebur128 meter (its summary only) runs right before it, whose reading
// read_all_channels_loudness finds in the run's output.
FilterGraph build_first_pass_filter(const FilterGraph& graph, bool meter_all_channels = false);

// The integrated loudness of the ebur128 meter's summary in a pass-1 output, as a number text
// with one decimal; none when the output holds no finite one.
std::optional<std::string> read_all_channels_loudness(std::string_view output);

// Reads the measurement from an FFmpeg run's collected output: the stretch from the first "{"
// to the last "}" must be one LoudnormMeasurement. Fails with Probe "loudnorm JSON not found in
// output" or "Failed to parse loudnorm JSON: {reader's message at line L column C}".
Result<LoudnormMeasurement> parse_loudnorm_json(std::string_view output);

// Extends `graph` with loudnorm held in its linear mode with a gain of 0 dB (label "lnout",
// JSON printed), at the 192 kHz its measuring pass runs at: its input meter reads the same true
// peak, range and loudness as that pass (over half a minute or more the loudness a few hundredths
// apart and the range within a tenth, its threshold up to a few tenths; that pass meters its last
// frame on its own) for less than half the cost. Its target offset is that of the 0 dB gain,
// which only a second pass that follows the level would use.
FilterGraph build_linear_measure_filter(const FilterGraph& graph);

// Whether loudnorm's second pass from these values applies one gain (its linear mode): the
// measured true peak, moved by the gain to -23 LUFS, stays at or under -2 dBTP and the measured
// range within 7 LU, each by at least `margin`. False when a value does not read as a number.
bool second_pass_is_linear(const LoudnormMeasurement& measurement, double margin);

// Extends `graph` with the linear second loudnorm stage given the measured values, each
// written with two decimals; label "lnout". Nothing when one of the five texts does not read as
// a number, or when a written value lies outside what loudnorm accepts (measured_I and
// measured_thresh -99 to 0, measured_TP and offset -99 to 99, measured_LRA 0 to 99; so also
// for the -inf and inf of a silent track, and NaN): the caller then encodes without it. With
// `all_channels_i` the target moves by the difference between loudnorm's reading and that of
// all channels (I = -23 - (all_channels_i - input_i), kept within loudnorm's -70 to -5), so the
// whole output lands at -23; an unusable all_channels_i leaves the target at -23. When
// loudnorm's own values are not usable but all_channels_i and input_tp are (sound only on
// channels its meter does not count), the stage is instead a linear gain to -23 over all
// channels, "volume={gain}dB", lowered where the peak would pass -2 dBTP.
std::optional<FilterGraph> build_second_pass_filter(const FilterGraph& graph,
                                                    const LoudnormMeasurement& measurement);

// A clip's loudness as the ebur128 meter logged it; NaN where the log had no value.
// gain_reduction_db is max(0, -23 - integrated_lufs), NaN when integrated_lufs is NaN.
struct LoudnessStats {
  double integrated_lufs = std::numeric_limits<double>::quiet_NaN();
  double short_term_lufs = std::numeric_limits<double>::quiet_NaN();
  double gain_reduction_db = std::numeric_limits<double>::quiet_NaN();
};

// {"integrated_lufs":..,"short_term_lufs":..,"gain_reduction_db":..}; non-finite as null.
const json::Fields<LoudnessStats>& loudness_stats_fields();
json::Ordered loudness_stats_json(const LoudnessStats& stats);
std::string serialize_loudness_stats(const LoudnessStats& stats);  // compact

// Runs "ffmpeg -hide_banner -nostdin -i {path} -vn -af ebur128 -f null -" through the
// runner with `options` (by default no job id, no progress, so it cannot be cancelled) and
// parses its log. A failed run's
// error (deny list, spawn, exit code) is returned as it is. Runs inside the caller's task; the
// runner must outlive it.
Task<Result<LoudnessStats>> measure_integrated_loudness(FfmpegRunner& runner, std::string path,
                                                        RunOptions options = {});

// Reads the integrated (the summary's, else the last per-frame) and the last short-term
// loudness from the meter's log. Cannot fail.
LoudnessStats parse_ebur128_output(std::string_view output);

// The first run of non-white-space characters (Unicode white space) read as a float with
// parse_decimal_float (text.hpp); nothing when there is no run or it does not read.
std::optional<double> parse_first_number(std::string_view text);

}  // namespace qdrc
