#include "preview/preview.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/text/text.hpp"
#include "ffmpeg/process_output.hpp"
#include "ffmpeg/runner.hpp"
#include "media/encode.hpp"
#include "media/file_calls.hpp"
#include "media/paths.hpp"

namespace qdrc {

namespace {

std::string seconds_text(double seconds) {
  return format_fixed(seconds, 3);
}

std::string stream_map(std::uint64_t stream_index) {
  return "0:" + std::to_string(stream_index);
}

// Containers such as AVI (MPEG-4 ASP with B-frames) and MPEG program streams hand over video
// packets without a presentation time after a seek, which Matroska and MP4 refuse to write
// ("Can't write packet with unknown timestamp"); FFmpeg then fills in the missing ones only.
void add_generated_timestamps(std::vector<std::string>& args) {
  args.insert(args.end(), {"-fflags", "+genpts"});
}

// The clips with video carry their sound as AAC stereo, as the audio-only clips do: the page's
// player plays stereo, and the web view's decoder refuses the sources' AC-3, DTS or FLAC and
// AAC of more than 5.1 channels (a clip it cannot decode shows no waveform at all).
constexpr std::string_view kStereo = "2";

// The streams are mapped one by one, so no data or attachment stream comes along; the chapters
// are dropped too (they would outlast the clip). MP4 (a rotated source) takes FLAC only as an
// experimental feature of this FFmpeg.
void add_clip_container_args(std::vector<std::string>& args, std::string_view output) {
  args.insert(args.end(), {"-map_chapters", "-1"});
  if (output.ends_with(".mp4")) args.insert(args.end(), {"-strict", "-2"});
}

// The film's picture by its own index: "0:v:0" would take a cover (an attached picture) that
// comes first in the file, a single frame stamped at the file's start, which the muxer then
// keeps as the clip's start and so puts the seek point's seconds of silence before the sound.
// Without a film the clip holds the sound alone.
void add_film_picture_args(std::vector<std::string>& args,
                           const std::optional<VideoStreamInfo>& video) {
  if (!video) return;
  args.insert(args.end(), {"-map", stream_map(video->index), "-c:v", "copy"});
}

// A loudnorm value text trimmed and read as a float; NaN when it does not read.
double loudnorm_number(std::string_view text) {
  return parse_decimal_float(trim_unicode_whitespace(text))
      .value_or(std::numeric_limits<double>::quiet_NaN());
}

// "usize" is how the page's messages have always named the stream index.
json::ReadResult<std::optional<std::uint64_t>> read_stream_index(const json::Node& node) {
  switch (node.type) {
    case json::Node::Type::Null:
      return std::optional<std::uint64_t>();
    case json::Node::Type::Unsigned:
      return std::optional<std::uint64_t>(node.unsigned_value);
    case json::Node::Type::Signed:
      return json::invalid_value(node, "usize");
    default:
      return json::invalid_type(node, "usize");
  }
}

const json::RecordReader<GeneratePreviewsRequest>& previews_request_reader() {
  using R = GeneratePreviewsRequest;
  static const auto reader =
      json::RecordReader<R>("GeneratePreviewsRequest")
          .required("path", &R::path, json::read_string)
          .required("preset", &R::preset, json::read_string)
          .defaulted("audio_only", &R::audio_only, json::read_bool, true)
          .defaulted("dialogue_boost", &R::dialogue_boost, json::read_i32, 50)
          .defaulted("listening_mode", &R::listening_mode, json::read_string,
                     std::string("surround"))
          .defaulted("audio_stream_index", &R::audio_stream_index, read_stream_index,
                     std::optional<std::uint64_t>())
          .defaulted("dialogue_enhance", &R::dialogue_enhance, json::read_bool, false)
          .defaulted("surround_dialogue_mode", &R::surround_dialogue_mode, json::read_bool, false)
          .defaulted("night_mode", &R::night_mode, json::read_bool, false)
          .defaulted("include_loudnorm_preview", &R::include_loudnorm_preview, json::read_bool,
                     false);
  return reader;
}

// The answers below are only ever written (their readers go unused). Whatever was not measured
// or predicted is left out, and "dropped" only comes when something was.
const json::Fields<PreviewDrop>& preview_drop_fields() {
  static const json::Fields<PreviewDrop> fields(
      "PreviewDrop", json::required("part", &PreviewDrop::part, json::as_text),
      json::required("reason", &PreviewDrop::reason, json::as_text));
  return fields;
}

const json::Fields<PreviewClip>& preview_clip_fields() {
  using C = PreviewClip;
  const auto loudness = json::nullable_of(json::record_of(loudness_stats_fields()));
  static const json::Fields<C> fields(
      "PreviewClip", json::required("segment_kind", &C::segment_kind, json::as_text),
      json::required("original_path", &C::original_path, json::as_text),
      json::required("processed_path", &C::processed_path, json::as_text),
      json::required("start_secs", &C::start_secs, json::as_f64),
      json::optional("original_loudness", &C::original_loudness, loudness).when_set(),
      json::optional("processed_loudness", &C::processed_loudness, loudness).when_set(),
      // A prediction that is not finite is written as null.
      json::optional("predicted_loudness_lufs", &C::predicted_loudness_lufs,
                     json::nullable_of(json::as_f64))
          .when_set(),
      json::optional("dropped", &C::dropped, json::list_of(json::record_of(preview_drop_fields())))
          .when_set());
  return fields;
}

const json::Fields<PreviewsResult>& previews_result_fields() {
  using R = PreviewsResult;
  static const json::Fields<R> fields(
      "PreviewsResult",
      json::required("clips", &R::clips, json::list_of(json::record_of(preview_clip_fields()))),
      json::required("cached", &R::cached, json::as_bool),
      json::optional("analysis", &R::analysis,
                     json::nullable_of(json::record_of(audio_analysis_fields())))
          .when_set());
  return fields;
}

}  // namespace

void add_filter_map_args(std::vector<std::string>& args, const FilterGraph& graph) {
  args.insert(args.end(), {"-filter_complex", graph.text, "-map", "[" + graph.label + "]"});
}

PreviewWindow preview_trim_window(const FilterGraph& job_graph, double start_secs) {
  const double pre_roll = std::min(start_secs, kPreviewMaxPreRollSecs);
  PreviewWindow window;
  window.seek_secs = start_secs - pre_roll;
  window.duration_secs = (pre_roll + kPreviewClipSecs) + kPreviewPostRollSecs;
  const std::string trim = "atrim=start=" + seconds_text(pre_roll) +
                           ":duration=" + seconds_text(kPreviewClipSecs) + ",asetpts=PTS-STARTPTS";
  window.graph.text = job_graph.text + ";[" + job_graph.label + "]" + trim + "[" +
                      std::string(kPreviewOutputLabel) + "]";
  window.graph.label = std::string(kPreviewOutputLabel);
  return window;
}

std::string video_clip_extension(const std::optional<VideoStreamInfo>& video,
                                 std::string_view audio_codec) {
  if (!video || !video->rotation) return "mkv";
  for (std::string_view fits : {"aac", "mp3", "ac3", "eac3", "alac", "opus", "flac", "dts"}) {
    if (audio_codec == fits) return "mp4";
  }
  return "mkv";
}

std::vector<std::string> build_clip_args(std::string_view input, double start_secs,
                                         double duration_secs, std::string_view output,
                                         const std::optional<FilterGraph>& graph,
                                         const std::optional<VideoStreamInfo>& video,
                                         std::uint64_t stream_index, bool audio_only) {
  std::vector<std::string> args = {"-y", "-hide_banner", "-nostdin"};
  if (!audio_only) add_generated_timestamps(args);
  args.insert(args.end(), {"-ss", seconds_text(start_secs), "-t", seconds_text(duration_secs), "-i",
                           std::string(input)});
  if (audio_only) {
    // Only the sound: a chapter list or the source's tags would come along as a text track
    // or as container facts that make the clip look far longer than its 20 seconds.
    args.insert(args.end(), {"-vn", "-sn", "-dn", "-map_chapters", "-1", "-map_metadata", "-1"});
    if (graph) {
      add_filter_map_args(args, *graph);
    } else {
      args.insert(args.end(), {"-map", stream_map(stream_index)});
    }
    args.insert(args.end(), {"-c:a", "aac", "-ac", "2", "-b:a", graph ? "192k" : "128k"});
  } else {
    add_film_picture_args(args, video);
    args.insert(args.end(), {"-map", stream_map(stream_index), "-c:a", "aac", "-ac",
                             std::string(kStereo), "-b:a", "128k"});
    add_metadata_args(args, video);
    add_clip_container_args(args, output);
  }
  args.emplace_back(output);
  return args;
}

std::vector<std::string> build_video_preview_args(std::string_view input, double start_secs,
                                                  double duration_secs, std::string_view output,
                                                  const FilterGraph& graph,
                                                  const std::optional<VideoStreamInfo>& video) {
  std::vector<std::string> args = {"-y", "-hide_banner"};
  add_generated_timestamps(args);
  args.insert(args.end(), {"-ss", seconds_text(start_secs), "-t", seconds_text(duration_secs), "-i",
                           std::string(input)});
  add_film_picture_args(args, video);
  add_filter_and_codec_args(args, graph.text, graph.label, "aac", "aac_low", "192k");
  args.insert(args.end(), {"-ac", std::string(kStereo)});
  add_metadata_args(args, video);
  add_container_flags(args, output);
  add_clip_container_args(args, output);
  args.emplace_back(output);
  return args;
}

json::Ordered preview_clip_to_json(const PreviewClip& clip) {
  return preview_clip_fields().tree(clip);
}

std::string serialize_preview_clip(const PreviewClip& clip) {
  return preview_clip_fields().text(clip);
}

std::vector<std::string> predict_loudnorm_args(std::string_view input_path,
                                               const PreviewWindow& window) {
  const FilterGraph measured = build_first_pass_filter(window.graph);
  return {"-hide_banner",
          "-nostdin",
          "-ss",
          seconds_text(window.seek_secs),
          "-t",
          seconds_text(window.duration_secs),
          "-i",
          std::string(input_path),
          "-vn",
          "-sn",
          "-dn",
          "-filter_complex",
          measured.text,
          "-map",
          "[" + measured.label + "]",
          "-f",
          "null",
          "-"};
}

Task<Result<double>> predict_loudnorm_lufs(FfmpegRunner& runner, std::string input_path,
                                           FilterGraph job_graph, double start_secs,
                                           RunOptions options) {
  const PreviewWindow window = preview_trim_window(job_graph, start_secs);
  options.checked_paths = co_await checked_regular_file(input_path);
  auto output = co_await run_media_tool(runner, "ffmpeg", predict_loudnorm_args(input_path, window),
                                        std::move(options));
  if (!output) co_return std::move(output).error();
  auto measurement = parse_loudnorm_json(*output);
  if (!measurement) co_return std::move(measurement).error();
  const double integrated = loudnorm_number(measurement->input_i);
  const double offset = loudnorm_number(measurement->target_offset);
  if (std::isnan(integrated) || std::isnan(offset)) {
    co_return AppError::probe("loudnorm prediction missing values");
  }
  co_return integrated + offset;
}

json::ReadResult<GeneratePreviewsRequest> previews_request_from_object(const json::Value& object) {
  return previews_request_reader().from_object(object);
}

json::ReadResult<GeneratePreviewsRequest> previews_request_from_array(const json::Value& array) {
  return previews_request_reader().from_array(array);
}

json::ReadResult<GeneratePreviewsRequest> previews_request_from_json(const json::Value& value) {
  return previews_request_reader()(value);
}

std::string serialize_previews_result(const PreviewsResult& result) {
  return previews_result_fields().text(result);
}

}  // namespace qdrc
