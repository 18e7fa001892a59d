#include "audio/loudness.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/text/text.hpp"

namespace qdrc {

namespace {

constexpr double kTargetLufs = -23.0;
constexpr std::string_view kLoudnormTargets = "loudnorm=I=-23:TP=-2:LRA=7";

FilterGraph extend(const FilterGraph& graph, std::string_view stage) {
  std::string text = graph.text;
  text += ";[";
  text += graph.label;
  text += ']';
  text += stage;
  text += '[';
  text += kLoudnormOutputLabel;
  text += ']';
  return {std::move(text), std::string(kLoudnormOutputLabel)};
}

// Lines at line feeds; a carriage return right before a line feed goes with it, and a final
// line feed does not open another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<double> number_after(std::string_view line, std::string_view marker) {
  std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return parse_first_number(line.substr(at + marker.size()));
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The summary's "I:" value, found walking back from the end; per-frame values count when the
// log has no summary.
double integrated_from_log(const std::vector<std::string_view>& lines) {
  constexpr std::string_view kMarker = "I:";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = *it;
    if (auto value = number_after(line, kMarker)) return *value;
    if (contains(line, "Integrated loudness")) continue;
    const std::size_t first = line.find(kMarker);
    if (first == std::string_view::npos) continue;
    const std::size_t from = first + kMarker.size();
    const std::size_t second = line.find(kMarker, from);
    const std::string_view between = line.substr(
        from, second == std::string_view::npos ? std::string_view::npos : second - from);
    return parse_first_number(between).value_or(std::numeric_limits<double>::quiet_NaN());
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double short_term_from_log(const std::vector<std::string_view>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (auto value = number_after(*it, "S:")) return *value;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// loudnorm's accepted range of targets.
constexpr double kMinTargetLufs = -70.0;
constexpr double kMaxTargetLufs = -5.0;

// The target that brings all channels to -23 while loudnorm's meter counts only some of them.
std::optional<double> all_channels_target(const LoudnormMeasurement& measurement) {
  if (!measurement.all_channels_i) return std::nullopt;
  const std::optional<double> all = parse_decimal_float(*measurement.all_channels_i);
  const std::optional<double> counted = parse_decimal_float(measurement.input_i);
  if (!all || !counted || !std::isfinite(*all) || !std::isfinite(*counted)) return std::nullopt;
  return std::clamp(kTargetLufs - (*all - *counted), kMinTargetLufs, kMaxTargetLufs);
}

constexpr double kTargetTruePeak = -2.0;

// A linear gain to -23 over all channels for an output whose channels loudnorm's meter does
// not count (its five-channel reading is silent while the others carry the sound), held so
// that the peak stays at the true-peak target: loudnorm's own second pass has nothing to
// measure against there.
std::optional<FilterGraph> all_channels_gain(const FilterGraph& graph,
                                             const LoudnormMeasurement& measurement) {
  if (!measurement.all_channels_i) return std::nullopt;
  const std::optional<double> all = parse_decimal_float(*measurement.all_channels_i);
  const std::optional<double> peak = parse_decimal_float(measurement.input_tp);
  if (!all || !peak || !std::isfinite(*all) || !std::isfinite(*peak)) return std::nullopt;
  if (*all < kMinTargetLufs || *all > 0.0 || *peak > 99.0) return std::nullopt;
  const double gain = std::min(kTargetLufs - *all, kTargetTruePeak - *peak);
  return extend(graph, "volume=" + format_fixed(gain, 2) + "dB");
}

}  // namespace

FilterGraph build_first_pass_filter(const FilterGraph& graph, bool meter_all_channels) {
  // The meter's per-frame lines go to the verbose level: only its summary is printed.
  std::string stage(meter_all_channels ? "ebur128=framelog=verbose," : "");
  stage += kLoudnormTargets;
  stage += ":print_format=json";
  return extend(graph, stage);
}

FilterGraph build_linear_measure_filter(const FilterGraph& graph) {
  // Values loudnorm takes for a measured track whose gain to the target is 0 dB and whose peak
  // and range leave it linear; they move nothing but that choice. Its linear mode takes any
  // rate, so the measuring pass's rate is set here.
  std::string stage = "aresample=192000,";
  stage += kLoudnormTargets;
  stage += ":measured_I=-23:measured_TP=-99:measured_LRA=0.01:measured_thresh=-33:offset=0";
  stage += ":linear=true:print_format=json";
  return extend(graph, stage);
}

bool second_pass_is_linear(const LoudnormMeasurement& measurement, double margin) {
  const std::optional<double> i = parse_decimal_float(measurement.input_i);
  const std::optional<double> tp = parse_decimal_float(measurement.input_tp);
  const std::optional<double> lra = parse_decimal_float(measurement.input_lra);
  if (!i || !tp || !lra) return false;
  // loudnorm takes these for values not measured and then follows the level.
  if (*i == 0 || *tp == 99 || *lra == 0) return false;
  const std::optional<double> thresh = parse_decimal_float(measurement.input_thresh);
  if (!thresh || *thresh == -70) return false;
  constexpr double kTargetRange = 7.0;
  // NaN fails both comparisons.
  return *tp + (kTargetLufs - *i) <= kTargetTruePeak - margin && *lra <= kTargetRange - margin;
}

std::optional<std::string> read_all_channels_loudness(std::string_view output) {
  const double integrated = parse_ebur128_output(output).integrated_lufs;
  if (!std::isfinite(integrated)) return std::nullopt;
  return format_fixed(integrated, 1);
}

const json::Fields<LoudnormMeasurement>& loudnorm_measurement_fields() {
  using M = LoudnormMeasurement;
  static const json::Fields<M> fields(
      "LoudnormMeasurement", json::required("input_i", &M::input_i, json::as_text),
      json::required("input_tp", &M::input_tp, json::as_text),
      json::required("input_lra", &M::input_lra, json::as_text),
      json::required("input_thresh", &M::input_thresh, json::as_text),
      json::required("target_offset", &M::target_offset, json::as_text));
  return fields;
}

const json::RecordReader<LoudnormMeasurement>& loudnorm_measurement_reader() {
  return loudnorm_measurement_fields().reader();
}

json::Ordered loudnorm_measurement_to_json(const LoudnormMeasurement& measurement) {
  return loudnorm_measurement_fields().tree(measurement);
}

Result<LoudnormMeasurement> parse_loudnorm_json(std::string_view output) {
  const std::size_t open = output.find('{');
  const std::size_t close = output.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos) {
    return AppError::probe("loudnorm JSON not found in output");
  }
  // Braces elsewhere in the log (a title tag, say) widen the stretch and make it unreadable;
  // that is reported rather than guessed around.
  const std::string_view stretch =
      close < open ? std::string_view() : output.substr(open, close - open + 1);
  json::ReadResult<LoudnormMeasurement> read =
      json::read_document(stretch, loudnorm_measurement_reader());
  if (!read) return AppError::probe("Failed to parse loudnorm JSON: " + read.error().message);
  return std::move(read).value();
}

std::optional<FilterGraph> build_second_pass_filter(const FilterGraph& graph,
                                                    const LoudnormMeasurement& measurement) {
  // loudnorm refuses measured values outside these ranges, and a silent track measures -inf
  // (offset inf): such a graph would fail the encode, where no graph lets the caller encode
  // without normalisation. NaN fails every comparison and is refused with them.
  struct Field {
    std::string_view option;
    const std::string* text;
    double min;
    double max;
  };
  const Field fields[] = {{"measured_I", &measurement.input_i, -99, 0},
                          {"measured_TP", &measurement.input_tp, -99, 99},
                          {"measured_LRA", &measurement.input_lra, 0, 99},
                          {"measured_thresh", &measurement.input_thresh, -99, 0},
                          {"offset", &measurement.target_offset, -99, 99}};
  std::string stage(kLoudnormTargets);
  if (auto target = all_channels_target(measurement)) {
    stage = "loudnorm=I=" + format_fixed(*target, 2) + ":TP=-2:LRA=7";
  }
  for (const Field& field : fields) {
    const std::optional<double> value = parse_decimal_float(*field.text);
    if (!value) return all_channels_gain(graph, measurement);
    const std::string written = format_fixed(*value, 2);
    const std::optional<double> passed = parse_decimal_float(written);
    if (!passed || !(*passed >= field.min && *passed <= field.max)) {
      return all_channels_gain(graph, measurement);
    }
    stage += ':';
    stage += field.option;
    stage += '=';
    stage += written;
  }
  stage += ":linear=true:print_format=summary";
  return extend(graph, stage);
}

const json::Fields<LoudnessStats>& loudness_stats_fields() {
  using S = LoudnessStats;
  // Only ever written (the reader goes unused).
  static const json::Fields<S> fields(
      "LoudnessStats", json::required("integrated_lufs", &S::integrated_lufs, json::as_f64),
      json::required("short_term_lufs", &S::short_term_lufs, json::as_f64),
      json::required("gain_reduction_db", &S::gain_reduction_db, json::as_f64));
  return fields;
}

json::Ordered loudness_stats_json(const LoudnessStats& stats) {
  return loudness_stats_fields().tree(stats);
}

std::string serialize_loudness_stats(const LoudnessStats& stats) {
  return loudness_stats_fields().text(stats);
}

Task<Result<LoudnessStats>> measure_integrated_loudness(FfmpegRunner& runner, std::string path,
                                                        RunOptions options) {
  // A clip's picture plays no part in its loudness, and no peak is read from the log: decoding
  // the one and oversampling for the other would only cost time.
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-i", std::move(path), "-vn",
                                   "-af",          "ebur128",  "-f", "null",          "-"};
  Result<std::string> output =
      co_await run_media_tool(runner, "ffmpeg", std::move(args), std::move(options));
  if (!output) co_return std::move(output).error();
  co_return parse_ebur128_output(*output);
}

LoudnessStats parse_ebur128_output(std::string_view output) {
  const std::vector<std::string_view> lines = split_lines(output);
  LoudnessStats stats;
  stats.integrated_lufs = integrated_from_log(lines);
  stats.short_term_lufs = short_term_from_log(lines);
  stats.gain_reduction_db = std::isnan(stats.integrated_lufs)
                                ? std::numeric_limits<double>::quiet_NaN()
                                : std::max(kTargetLufs - stats.integrated_lufs, 0.0);
  return stats;
}

std::optional<double> parse_first_number(std::string_view text) {
  const std::vector<std::string_view> runs = split_unicode_whitespace(text);
  if (runs.empty()) return std::nullopt;
  return parse_decimal_float(runs.front());
}

}  // namespace qdrc
