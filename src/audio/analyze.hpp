// Segment analysis of one audio stream and the preset suggestion derived from it.
//
// `analyze_segments` samples 10-second windows spread over the file, measures each with FFmpeg's
// volumedetect twice (full band, then speech band), picks four representative windows (quiet,
// typical, loud, dialogue under music) and suggests a preset. Its FFmpeg runs go one after the
// other on the caller's task, carry no job id (a job's cancel never stops them; the caller's own
// run options, AnalysisHooks, may) and touch no shared state, so analyses of different commands
// may overlap freely. The runner must outlive the task.
//
// Everything else here is a pure function of its arguments, safe from any thread.
//
// JSON: the records are written as objects with the keys in field order, compact (the page's
// answer) or pretty (the cache file). The readers accept an object (keys in any order, unknown
// keys skipped) or an array of the field values in field order; their messages never reach the
// user (the cache treats any reading error as an empty cache).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/presets.hpp"
#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "base/json/fields.hpp"
#include "base/json/json.hpp"
#include "ffmpeg/runner.hpp"
#include "media/probe.hpp"

namespace qdrc {

enum class SegmentKind { Quiet, Typical, Loud, DialogueMusic };

// "quiet", "typical", "loud", "dialogue_music": the JSON form and the clip file names.
std::string segment_kind_name(SegmentKind kind);

// The measurement of one analysis window (never serialised).
struct SegmentLevels {
  double start_secs = 0.0;
  double mean_volume_db = 0.0;       // full band
  double max_volume_db = 0.0;        // full band
  double speech_band_mean_db = 0.0;  // through the speech-band filter
  friend bool operator==(const SegmentLevels&, const SegmentLevels&) = default;
};

// One picked window; the four levels are copied from its SegmentLevels.
struct PreviewSegment {
  SegmentKind kind = SegmentKind::Quiet;
  double start_secs = 0.0;
  double mean_volume_db = 0.0;
  double max_volume_db = 0.0;
  double speech_band_mean_db = 0.0;
  friend bool operator==(const PreviewSegment&, const PreviewSegment&) = default;
};

struct PresetSuggestion {
  Preset preset = Preset::Balanced;
  std::string confidence;  // "high", "medium" or "low"
  double dynamic_range_db = 0.0;
  double speech_deficit_db = 0.0;
  std::string reason;
  friend bool operator==(const PresetSuggestion&, const PresetSuggestion&) = default;
};

struct AudioAnalysis {
  double duration_secs = 0.0;  // the duration the windows were planned on
  // From analyze_segments: exactly four, in the order quiet, typical, loud, dialogue_music.
  std::vector<PreviewSegment> segments;
  bool cached = false;  // true only when it came from the analysis cache
  std::optional<PresetSuggestion> suggested_preset;
  friend bool operator==(const AudioAnalysis&, const AudioAnalysis&) = default;
};

// Mean and maximum volume of one volumedetect run, dB (silence: -100).
struct VolumeLevels {
  double mean_db = 0.0;
  double max_db = 0.0;
  friend bool operator==(const VolumeLevels&, const VolumeLevels&) = default;
};

inline constexpr double kAnalysisMinimumSecs = 30.0;
inline constexpr double kAnalysisWindowSecs = 10.0;
// The speech band: 1650 Hz centre, 3700 Hz wide (about 630 to 4330 Hz at its -3 dB edges). The
// width is in Hz; read as octaves, 3700 would overflow the filter and silence every window.
inline constexpr std::string_view kSpeechBandFilter = "bandpass=f=1650:width_type=h:width=3700";

// Analyses stream "0:{stream_index}" of `path` over `duration_secs`. Fails with Probe "File too
// short for segment analysis (minimum 30 seconds)" (no run made) when the duration is below 30
// seconds or not finite; otherwise with the first failing run's error, unchanged: no partial
// analysis is ever returned.
// `hooks` lets a caller that may give up (a preview closed meanwhile) have its own runs and
// see how far the analysis is.
struct AnalysisHooks {
  // The options of each run (absent: query_run_options); a run killed through them fails the
  // analysis with its error.
  std::function<RunOptions()> run_options;
  // Called before the first window and after each measured one, with the windows done and all.
  std::function<void(std::size_t done, std::size_t total)> on_window;
};
Task<Result<AudioAnalysis>> analyze_segments(FfmpegRunner& runner, std::string path,
                                             double duration_secs, std::uint64_t stream_index,
                                             AnalysisHooks hooks = {});

// Analyses stream "0:{stream_index}" of the probed file over the duration it really holds: a
// file without a duration (a live recording) is planned on where that track ends, and so is one
// whose windows run out of sound before the duration its header claims. Fails as
// analyze_segments does on the duration used, and with analyze_segments' own error when the
// track's end cannot be read.
Task<Result<AudioAnalysis>> analyze_media_audio(FfmpegRunner& runner, const MediaInfo& media,
                                                std::uint64_t stream_index,
                                                AnalysisHooks hooks = {});

// One volumedetect run over [start, start + length) of the stream, optionally behind the filter
// `prefix`. A failed run's error is returned unchanged; unreadable output is Probe "volumedetect
// did not return mean/max volume".
// `options` absent: query_run_options.
Task<Result<VolumeLevels>> measure_segment(FfmpegRunner& runner, std::optional<std::string> prefix,
                                           std::string path, double start_secs, double length_secs,
                                           std::uint64_t stream_index,
                                           std::optional<RunOptions> options = std::nullopt);

// The 18 arguments of measure_segment's run.
std::vector<std::string> measure_segment_args(const std::optional<std::string>& prefix,
                                              std::string_view path, double start_secs,
                                              double length_secs, std::uint64_t stream_index);

// The window starts for a duration of at least 30 seconds: floor(d / 30) windows, kept within
// 3..48, spread evenly (start i = i * d / count).
std::vector<double> analysis_window_starts(double duration_secs);

// The last "mean_volume:" and "max_volume:" values of the report. Probe "volumedetect did not
// return mean/max volume" when either is missing or its last occurrence does not read.
Result<VolumeLevels> parse_volumedetect_output(std::string_view output);

// A volumedetect value such as " -24.7 dB": trimmed, the " dB" suffix (exact case) removed,
// "-inf" (any case) as -100; otherwise the whole text must be a decimal number.
std::optional<double> parse_db_value(std::string_view text);

// The four picks in the order quiet, typical, loud, dialogue_music. `windows` must not be empty.
std::vector<PreviewSegment> pick_segments(std::span<const SegmentLevels> windows);

// The window within 8 dB of the median whose speech band lies furthest below its full band
// (the latest among equals); nothing when no window is a candidate.
std::optional<SegmentLevels> pick_dialogue_music_segment(std::span<const SegmentLevels> windows,
                                                         double median_mean_db);

// The suggestion from the first quiet, loud and dialogue_music segments (typical is ignored);
// nothing when one of the three is missing.
std::optional<PresetSuggestion> suggest_preset(std::span<const PreviewSegment> segments);

// The records' field tables (json/fields.hpp), for records that hold these.
const json::Fields<PreviewSegment>& preview_segment_fields();
const json::Fields<PresetSuggestion>& preset_suggestion_fields();
const json::Fields<AudioAnalysis>& audio_analysis_fields();

// JSON trees and texts. suggested_preset is left out when absent; non-finite
// numbers are written as null.
json::Ordered preview_segment_to_json(const PreviewSegment& segment);
json::Ordered preset_suggestion_to_json(const PresetSuggestion& suggestion);
json::Ordered audio_analysis_to_json(const AudioAnalysis& analysis);

enum class JsonLayout { Compact, Pretty };
std::string serialize_preview_segment(const PreviewSegment& segment,
                                      JsonLayout layout = JsonLayout::Compact);
std::string serialize_preset_suggestion(const PresetSuggestion& suggestion,
                                        JsonLayout layout = JsonLayout::Compact);
std::string serialize_audio_analysis(const AudioAnalysis& analysis,
                                     JsonLayout layout = JsonLayout::Compact);

// Readers (object or array form; see json/json.hpp for the rules and messages). A kind is one
// of the four texts exactly, or an object {"quiet": null}. A missing speech_band_mean_db reads
// as 0.0 (an array may end before it), a missing cached as false, a missing or null
// suggested_preset as none; every other field is required.
json::ReadResult<SegmentKind> read_segment_kind(const json::Node& node);
const json::RecordReader<PreviewSegment>& preview_segment_reader();
const json::RecordReader<PresetSuggestion>& preset_suggestion_reader();
const json::RecordReader<AudioAnalysis>& audio_analysis_reader();

}  // namespace qdrc
