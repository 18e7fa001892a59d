/*
 * Measures the levels of an audio track in windows spread evenly over it, then derives four
 * preview segments and a suggested preset. Each window goes through ffmpeg's volumedetect twice,
 * once over the full band and once behind the speech-band filter, and the parsed reports are
 * collected in time order before anything is picked. A failed measurement ends the pass, so no
 * partial analysis is returned. The entry point that takes a MediaInfo adds a fallback on the
 * track's real end, for headers whose duration is absent or too long.
 */
#include "audio/analyze.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text/text.hpp"
#include "ffmpeg/runner.hpp"
#include "media/file_calls.hpp"
#include "media/paths.hpp"
#include "media/track_end.hpp"

namespace qdrc {

namespace {

// With two ffmpeg runs per window, these bounds keep one pass between 6 and 96 runs, however long
// the file is.
constexpr std::uint64_t kMinWindows = 3;
constexpr std::uint64_t kMaxWindows = 48;
constexpr double kDialogueCandidateRangeDb = 8.0;
// Stands in for a reported "-inf", so that medians, gaps and spreads stay finite numbers.
constexpr double kSilenceDb = -100.0;

AppError too_short_error() {
  return AppError::probe("File too short for segment analysis (minimum 30 seconds)");
}

// analyze_media_audio compares against this same error to recognise a window without sound, so the
// parser and that check must both keep using this function.
AppError no_volumedetect_error() {
  return AppError::probe("volumedetect did not return mean/max volume");
}

// floor(d / 30) as an unsigned count, saturating at the top of the range.
std::uint64_t window_count(double duration_secs) {
  const double raw = std::floor(duration_secs / kAnalysisMinimumSecs);
  std::uint64_t count = 0;
  // The negated comparison also catches NaN. Converting NaN or an out-of-range double to an
  // integer is undefined, hence the three branches.
  if (!(raw >= 0.0)) {
    count = 0;
  } else if (raw >= 18446744073709551616.0) {  // 2^64
    count = std::numeric_limits<std::uint64_t>::max();
  } else {
    count = static_cast<std::uint64_t>(raw);
  }
  // 600 seconds give 20 windows. Beyond 1440 seconds the count stays at 48 and the gap between
  // starts grows instead.
  return std::clamp(count, kMinWindows, kMaxWindows);
}

// The value after the first occurrence of `marker` up to its next occurrence or the line's end.
std::optional<std::optional<double>> value_after(std::string_view line, std::string_view marker) {
  const auto at = line.find(marker);
  // The outer optional says whether the marker is on the line, the inner one whether its value
  // could be read. The parser needs the difference to clear an earlier value.
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  const auto next = rest.find(marker);
  if (next != std::string_view::npos) rest = rest.substr(0, next);
  return parse_db_value(rest);
}

// The median of the means: element floor(n / 2) of the ascending order (NaN values sort last so
// the order stays a strict weak ordering).
double median_mean(std::span<const SegmentLevels> windows) {
  std::vector<double> means;
  means.reserve(windows.size());
  for (const auto& w : windows) means.push_back(w.mean_volume_db);
  std::sort(means.begin(), means.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  // An even count yields the upper of the two middle values: element 2 of 4. The index needs at
  // least one window, which pick_segments ensures.
  return means[means.size() / 2];
}

PreviewSegment segment_of(SegmentKind kind, const SegmentLevels& w) {
  return {kind, w.start_secs, w.mean_volume_db, w.max_volume_db, w.speech_band_mean_db};
}

// The result points into `segments`, so it is valid only as long as they are; null when the kind
// is absent.
const PreviewSegment* first_of_kind(std::span<const PreviewSegment> segments, SegmentKind kind) {
  for (const auto& s : segments) {
    if (s.kind == kind) return &s;
  }
  return nullptr;
}

// No decimals, ties to even, a negative value rounding to zero keeps its sign ("-0").
std::string whole_db(double value) {
  return format_fixed(value, 0);
}

// Confidence is lowest near 22 dB, where suggest_preset switches between Gentle and Balanced: a
// spread of 20 is "low", 30 is "medium" and 45 is "high".
std::string suggestion_confidence(double spread) {
  if (std::isnan(spread) || spread < 15.0 || spread > 40.0) return "high";
  if (std::fabs(spread - 22.0) < 4.0) return "low";
  return "medium";
}

// Where the analysed track ends, read from its packets (none when that cannot be read).
Task<std::optional<double>> held_duration(FfmpegRunner& runner, const MediaInfo& media,
                                          std::uint64_t stream_index, const AnalysisHooks& hooks) {
  RunOptions options = hooks.run_options ? hooks.run_options() : query_run_options(runner);
  co_return co_await audio_track_end(runner, media, std::to_string(stream_index),
                                     std::move(options));
}

}  // namespace

std::string segment_kind_name(SegmentKind kind) {
  switch (kind) {
    case SegmentKind::Quiet:
      return "quiet";
    case SegmentKind::Typical:
      return "typical";
    case SegmentKind::Loud:
      return "loud";
    case SegmentKind::DialogueMusic:
      return "dialogue_music";
  }
  return "quiet";
}

// 100 seconds give 3 windows, starting at 0, 33.3 and 66.7. The duration must be finite, which
// analyze_segments checks beforehand.
std::vector<double> analysis_window_starts(double duration_secs) {
  const std::uint64_t count = window_count(duration_secs);
  const double step = duration_secs / static_cast<double>(count);
  std::vector<double> starts;
  starts.reserve(count);
  // Each start by multiplication, so no rounding error accumulates over the windows.
  for (std::uint64_t i = 0; i < count; ++i) starts.push_back(static_cast<double>(i) * step);
  return starts;
}

// Placing -ss and -t before -i makes ffmpeg seek in the input and read just that stretch. The
// prefix comes ahead of volumedetect, so the levels are those of the filtered sound. The index in
// "0:N" counts all streams of the file, not just the audio ones.
std::vector<std::string> measure_segment_args(const std::optional<std::string>& prefix,
                                              std::string_view path, double start_secs,
                                              double length_secs, std::uint64_t stream_index) {
  std::string filter = prefix ? *prefix + ",volumedetect" : std::string("volumedetect");
  return {"-hide_banner",
          "-nostdin",
          "-ss",
          format_fixed(start_secs, 3),
          "-t",
          format_fixed(length_secs, 3),
          "-i",
          std::string(path),
          "-vn",
          "-sn",
          "-dn",
          "-map",
          "0:" + std::to_string(stream_index),
          "-af",
          std::move(filter),
          "-f",
          "null",
          "-"};
}

Task<Result<VolumeLevels>> measure_segment(FfmpegRunner& runner, std::optional<std::string> prefix,
                                           std::string path, double start_secs, double length_secs,
                                           std::uint64_t stream_index,
                                           std::optional<RunOptions> given) {
  RunOptions options = given ? std::move(*given) : query_run_options(runner);
  // Set after the options are chosen, so this path's check replaces any checked_paths the given
  // options carried.
  options.checked_paths = co_await checked_regular_file(path);
  auto output = co_await run_media_tool(
      runner, "ffmpeg", measure_segment_args(prefix, path, start_secs, length_secs, stream_index),
      std::move(options));
  if (!output) co_return std::move(output).error();
  co_return parse_volumedetect_output(*output);
}

Task<Result<AudioAnalysis>> analyze_segments(FfmpegRunner& runner, std::string path,
                                             double duration_secs, std::uint64_t stream_index,
                                             AnalysisHooks hooks) {
  // A duration that is not a number (or infinite) cannot place any window; it is refused like a
  // short one rather than producing "-ss NaN" runs.
  if (!std::isfinite(duration_secs) || duration_secs < kAnalysisMinimumSecs) {
    co_return too_short_error();
  }
  // Called anew for each run, because measure_segment consumes the options it is given.
  auto options = [&]() -> std::optional<RunOptions> {
    if (hooks.run_options) return hooks.run_options();
    return std::nullopt;
  };
  const std::vector<double> starts = analysis_window_starts(duration_secs);
  std::vector<SegmentLevels> windows;
  // Progress counts windows, not ffmpeg runs: for 20 windows the hook gets (0, 20) before any work
  // and (20, 20) after the last pair.
  if (hooks.on_window) hooks.on_window(0, starts.size());
  for (double start : starts) {
    auto full = co_await measure_segment(runner, std::nullopt, path, start, kAnalysisWindowSecs,
                                         stream_index, options());
    if (!full) co_return std::move(full).error();
    auto speech = co_await measure_segment(runner, std::string(kSpeechBandFilter), path, start,
                                           kAnalysisWindowSecs, stream_index, options());
    if (!speech) co_return std::move(speech).error();
    windows.push_back({start, full->mean_db, full->max_db, speech->mean_db});
    if (hooks.on_window) hooks.on_window(windows.size(), starts.size());
  }
  AudioAnalysis analysis;
  analysis.duration_secs = duration_secs;
  analysis.segments = pick_segments(windows);
  analysis.cached = false;
  analysis.suggested_preset = suggest_preset(analysis.segments);
  co_return analysis;
}

Task<Result<AudioAnalysis>> analyze_media_audio(FfmpegRunner& runner, const MediaInfo& media,
                                                std::uint64_t stream_index, AnalysisHooks hooks) {
  double duration = media.duration_secs;
  // A zero, negative or non-finite duration counts as missing. If the packets give no end either,
  // that value goes on to analyze_segments, which refuses it as too short.
  const bool header_has_duration = std::isfinite(duration) && duration > 0.0;
  if (!header_has_duration) {
    auto end = co_await held_duration(runner, media, stream_index, hooks);
    if (end) duration = *end;
  }
  auto analysis = co_await analyze_segments(runner, media.path, duration, stream_index, hooks);
  // A window that holds no sound at all means the file ends before its header says (a download
  // or recording cut short); any other failure is the analysis's own.
  if (analysis || !header_has_duration || !(analysis.error() == no_volumedetect_error())) {
    co_return analysis;
  }
  auto end = co_await held_duration(runner, media, stream_index, hooks);
  // Only an earlier end justifies a second pass, and there is no third. If the header says 600
  // seconds but the packets stop at 400, the 20 windows are replaced by 13 over the shorter span,
  // and the progress hook starts again at (0, 13). An end below the minimum yields the too-short
  // error.
  if (!end || !(*end < duration)) co_return analysis;
  co_return co_await analyze_segments(runner, media.path, *end, stream_index, std::move(hooks));
}

Result<VolumeLevels> parse_volumedetect_output(std::string_view output) {
  std::optional<double> mean;
  std::optional<double> max;
  std::size_t pos = 0;
  while (pos < output.size()) {
    auto end = output.find('\n', pos);
    std::string_view line = output.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? output.size() : end + 1;
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) {
      line.remove_suffix(1);
    }
    // A later line that does not read clears an earlier value: the report's last word counts.
    if (auto v = value_after(line, "mean_volume:")) mean = *v;
    if (auto v = value_after(line, "max_volume:")) max = *v;
  }
  if (!mean || !max) return no_volumedetect_error();
  return VolumeLevels{*mean, *max};
}

// " -23.4 dB" reads as -23.4 and "-inf dB" as -100. The unit is removed only in this exact
// spelling, with its space.
std::optional<double> parse_db_value(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.ends_with(" dB")) text.remove_suffix(3);
  text = trim_unicode_whitespace(text);
  if (ascii_to_lower(text) == "-inf") return kSilenceDb;
  return parse_decimal_float(text);
}

// Picks the window whose speech band lies furthest below its full mean, among those near the
// median. With a median of -20, a window at -18 with speech at -28 (gap 10) beats one at -35 with
// speech at -60: that gap is 25, but the window is 15 dB off the median.
std::optional<SegmentLevels> pick_dialogue_music_segment(std::span<const SegmentLevels> windows,
                                                         double median_mean_db) {
  const SegmentLevels* pick = nullptr;
  double pick_gap = 0.0;
  for (const auto& w : windows) {
    // Negated so that a NaN distance is skipped as well.
    if (!(std::fabs(w.mean_volume_db - median_mean_db) < kDialogueCandidateRangeDb)) continue;
    const double gap = w.mean_volume_db - w.speech_band_mean_db;
    // The latest among equals: only a strictly larger gap keeps the current pick.
    if (pick == nullptr || !(pick_gap > gap)) {
      pick = &w;
      pick_gap = gap;
    }
  }
  if (pick == nullptr) return std::nullopt;
  return *pick;
}

std::vector<PreviewSegment> pick_segments(std::span<const SegmentLevels> windows) {
  // No windows give no segments, and suggest_preset then returns nothing.
  if (windows.empty()) return {};
  const double median = median_mean(windows);
  const SegmentLevels* quiet = &windows[0];
  const SegmentLevels* typical = &windows[0];
  const SegmentLevels* loud = &windows[0];
  for (const auto& w : windows.subspan(1)) {
    if (w.mean_volume_db < quiet->mean_volume_db) quiet = &w;
    if (std::fabs(w.mean_volume_db - median) < std::fabs(typical->mean_volume_db - median)) {
      typical = &w;
    }
    // Loud is judged by peak, the other two by mean. A tie moves to the later window here, while
    // quiet and typical keep the earliest. One window may fill several kinds.
    if (!(loud->max_volume_db > w.max_volume_db)) loud = &w;
  }
  // The median is one of the windows' own means, so a finite median always leaves a candidate; the
  // fallback covers one that is not finite.
  const SegmentLevels dialogue = pick_dialogue_music_segment(windows, median).value_or(*typical);
  return {segment_of(SegmentKind::Quiet, *quiet), segment_of(SegmentKind::Typical, *typical),
          segment_of(SegmentKind::Loud, *loud), segment_of(SegmentKind::DialogueMusic, dialogue)};
}

std::optional<PresetSuggestion> suggest_preset(std::span<const PreviewSegment> segments) {
  const PreviewSegment* quiet = first_of_kind(segments, SegmentKind::Quiet);
  const PreviewSegment* loud = first_of_kind(segments, SegmentKind::Loud);
  const PreviewSegment* dialogue = first_of_kind(segments, SegmentKind::DialogueMusic);
  if (quiet == nullptr || loud == nullptr || dialogue == nullptr) return std::nullopt;

  // Spread runs from the quietest window's mean up to the loudest peak: -30 and -5 give 25 dB.
  const double spread = loud->max_volume_db - quiet->mean_volume_db;
  const double peak = loud->max_volume_db;
  const double deficit = dialogue->mean_volume_db - dialogue->speech_band_mean_db;

  PresetSuggestion suggestion;
  // Tested first, so a high peak alone is enough: a peak of -1 over a quiet mean of -12 gives
  // Strong despite a spread of 11. Limits apply to unrounded values, so 35.4 qualifies although
  // the text shows 35.
  if (peak > -3.0 || spread > 35.0) {
    suggestion.preset = Preset::Strong;
    suggestion.reason = "Wide dynamic range (" + whole_db(spread) +
                        " dB spread) or very loud peaks (" + whole_db(peak) + " dB)";
  } else if (spread > 22.0 || deficit > 6.0) {
    suggestion.preset = Preset::Balanced;
    // When both conditions hold, the speech deficit is the reason given.
    suggestion.reason =
        deficit > 6.0 ? "Dialogue buried under music (" + whole_db(deficit) + " dB speech deficit)"
                      : "Moderate dynamic range (" + whole_db(spread) + " dB spread)";
  } else {
    suggestion.preset = Preset::Gentle;
    suggestion.reason = "Relatively even dynamics (" + whole_db(spread) + " dB spread)";
  }
  // Depends on the spread alone, even where the peak or the deficit decided the preset.
  suggestion.confidence = suggestion_confidence(spread);
  suggestion.dynamic_range_db = spread;
  suggestion.speech_deficit_db = deficit;
  return suggestion;
}

}  // namespace qdrc
