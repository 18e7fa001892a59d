/*
 * Cuts short before-and-after clips of a media file with FFmpeg, measures them and writes the
 * outcome as JSON. For each segment generate_previews cuts the untouched stretch, cuts it again
 * through the job's filter graph, then meters both finished files. A failed cut ends the whole
 * call, whereas a failed measurement or prediction just leaves its field empty. The fixed clip
 * names are shared state, so a lock per folder is held for the whole generation.
 */
#include "audio/preview.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "audio/preview_gate.hpp"
#include "data_files.hpp"
#include "ffmpeg/encode.hpp"
#include "ffmpeg/process_output.hpp"
#include "ffmpeg/runner.hpp"
#include "text.hpp"

namespace qdrc {

namespace {

// Three decimals keep milliseconds: 12.5 is written as 12.500.
std::string seconds_text(double seconds) {
  return format_fixed(seconds, 3);
}

// The 0 is FFmpeg's number for the first input. The index counts streams of every kind in the
// file, not just the audio ones.
std::string stream_map(std::uint64_t stream_index) {
  return "0:" + std::to_string(stream_index);
}

// FFmpeg chooses the muxer from the extension, so the temporary name keeps it at the end.
std::filesystem::path partial_name(const std::filesystem::path& target) {
  // "a_orig.m4a" becomes "a_orig.partial.m4a". It stays in the target's folder, so the later
  // rename does not cross file systems.
  auto name = target.stem().string() + ".partial" + target.extension().string();
  return target.parent_path() / name;
}

// Runs one clip into its temporary file and moves it over the target. A failed run leaves no
// temporary file behind; the target keeps whatever an earlier call wrote there.
Task<Status> cut_clip(FfmpegRunner& runner, std::vector<std::string> args,
                      std::filesystem::path partial, std::filesystem::path target) {
  // FFmpeg opens the name as it finds it: whatever was planted there goes first, so its write
  // lands in a file of ours and never follows a link out of the data folder.
  if (Status fresh = reserve_fresh_file(partial); !fresh) co_return fresh;
  auto run = co_await run_media_tool(runner, "ffmpeg", std::move(args), query_run_options(runner));
  std::error_code error;
  if (!run) {
    // The outcome of the removal is ignored, so the caller gets the error of the run itself.
    std::filesystem::remove(partial, error);
    co_return std::move(run).error();
  }
  // Replaces an earlier clip of the same name in one step, and is reached after a successful run
  // alone, so the target does not hold a half-written clip.
  std::filesystem::rename(partial, target, error);
  if (error) {
    // A second error code, because the removal would otherwise overwrite the rename's error that
    // is returned below.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    co_return AppError::io(error);
  }
  co_return Status{};
}

// FFmpeg 5.1's AAC encoder writes its own channel configurations for these layouts; any other
// it describes with a program config element, which its decoder reads back as an unknown
// layout of N channels, and the loudness meter refuses unknown layouts.
bool aac_keeps_layout(const std::optional<std::string>& layout) {
  if (!layout) return true;  // nothing to keep
  // The match is exact: "5.1" is kept, but "5.1(side)" is not in the list and returns false, which
  // sends the video preview to FLAC.
  for (std::string_view kept : {"mono", "stereo", "3.0", "surround", "4.0", "5.0", "5.1", "7.1"}) {
    if (*layout == kept) return true;
  }
  return false;
}

// A loudnorm value text trimmed and read as a float; NaN when it does not read.
double loudnorm_number(std::string_view text) {
  // NaN stands for "no reading", which lets predict_loudnorm_lufs test both of its values with
  // isnan.
  return parse_decimal_float(trim_unicode_whitespace(text))
      .value_or(std::numeric_limits<double>::quiet_NaN());
}

// "usize" is how the page's messages have always named the stream index.
json::ReadResult<std::optional<std::uint64_t>> read_stream_index(const json::Node& node) {
  switch (node.type) {
    // An explicit null gives the same empty index as a missing member.
    case json::Node::Type::Null:
      return std::optional<std::uint64_t>();
    case json::Node::Type::Unsigned:
      return std::optional<std::uint64_t>(node.unsigned_value);
    // A signed number is of the right type but outside the range of an index, so it is reported as
    // a bad value and not as a bad type.
    case json::Node::Type::Signed:
      return json::invalid_value(node, "usize");
    default:
      return json::invalid_type(node, "usize");
  }
}

const json::RecordReader<GeneratePreviewsRequest>& previews_request_reader() {
  using R = GeneratePreviewsRequest;
  // Built once on the first call and shared by the three previews_request_from_ functions, so they
  // agree on defaults. An array carries no member names, so the order of the entries matters for
  // that form; only path and preset have no default.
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

}  // namespace

// The graph's label is stored bare, while -map needs the brackets to tell a filter output from an
// input stream.
void add_filter_map_args(std::vector<std::string>& args, const FilterGraph& graph) {
  args.insert(args.end(), {"-filter_complex", graph.text, "-map", "[" + graph.label + "]"});
}

// Widens the input around the clip so that the job's filters have already run on earlier audio
// when the clip begins, then trims the extra from their output. A start of 0 has no pre-roll. A
// start below kPreviewMaxPreRollSecs uses all of the audio before it, so the seek lands on 0 and
// does not go negative.
PreviewWindow preview_trim_window(const FilterGraph& job_graph, double start_secs) {
  const double pre_roll = std::min(start_secs, kPreviewMaxPreRollSecs);
  PreviewWindow window;
  window.seek_secs = start_secs - pre_roll;
  // The input runs on past the clip's end, so filters that hold audio back still have material to
  // fill the last part of the clip.
  window.duration_secs = (pre_roll + kPreviewClipSecs) + kPreviewPostRollSecs;
  // The trim start is the pre-roll and not start_secs, because times count from the seek point:
  // with a pre-roll of 2 seconds the clip begins at 2.000 in the graph's output. asetpts then
  // moves it to zero; without it the clip would keep that offset.
  const std::string trim = "atrim=start=" + seconds_text(pre_roll) +
                           ":duration=" + seconds_text(kPreviewClipSecs) + ",asetpts=PTS-STARTPTS";
  // The trim takes up the job graph's output pad, so the new label is the one left to map.
  window.graph.text = job_graph.text + ";[" + job_graph.label + "]" + trim + "[" +
                      std::string(kPreviewOutputLabel) + "]";
  window.graph.label = std::string(kPreviewOutputLabel);
  return window;
}

std::vector<std::string> build_clip_args(std::string_view input, double start_secs,
                                         double duration_secs, std::string_view output,
                                         const std::optional<FilterGraph>& graph,
                                         const std::optional<VideoStreamInfo>& video,
                                         std::uint64_t stream_index, bool audio_only) {
  // -ss and -t stand before -i and so apply to the input: they limit what is read, not what is
  // written. With -nostdin FFmpeg cannot ask about an existing output, so -y answers in advance.
  std::vector<std::string> args = {"-y",
                                   "-hide_banner",
                                   "-nostdin",
                                   "-ss",
                                   seconds_text(start_secs),
                                   "-t",
                                   seconds_text(duration_secs),
                                   "-i",
                                   std::string(input)};
  if (audio_only) {
    args.insert(args.end(), {"-vn", "-sn", "-dn"});
    // The graph counts in the audio-only branch alone; the video branch copies the source's
    // streams and ignores it.
    if (graph) {
      add_filter_map_args(args, *graph);
    } else {
      args.insert(args.end(), {"-map", stream_map(stream_index)});
    }
    // Both the plain and the filtered clip are mixed to two channels, so they are compared, by ear
    // and by meter, in the same layout.
    args.insert(args.end(), {"-c:a", "aac", "-ac", "2", "-b:a", graph ? "192k" : "128k"});
  } else {
    // "?" keeps a source without video working: the clip then holds audio only.
    args.insert(args.end(), {"-map", "0:v:0?", "-c:v", "copy"});
    args.insert(args.end(), {"-map", stream_map(stream_index), "-c:a", "copy"});
    add_metadata_args(args, video);
  }
  args.emplace_back(output);
  return args;
}

std::vector<std::string> build_video_preview_args(std::string_view input, double start_secs,
                                                  double duration_secs, std::string_view output,
                                                  const FilterGraph& graph,
                                                  const std::optional<VideoStreamInfo>& video,
                                                  const std::optional<std::string>& graph_layout) {
  std::vector<std::string> args = {"-y",   "-hide_banner",
                                   "-ss",  seconds_text(start_secs),
                                   "-t",   seconds_text(duration_secs),
                                   "-i",   std::string(input),
                                   "-map", "0:v:0?",
                                   "-c:v", "copy"};
  // The layout tested is that of the graph's output, not of the source. FLAC is lossless and has
  // no AAC profile or bit rate, hence the two empty options.
  if (aac_keeps_layout(graph_layout)) {
    add_filter_and_codec_args(args, graph.text, graph.label, "aac", "aac_low", "192k");
  } else {
    add_filter_and_codec_args(args, graph.text, graph.label, "flac", std::nullopt, std::nullopt);
  }
  add_metadata_args(args, video);
  add_container_flags(args, output);
  args.emplace_back(output);
  return args;
}

json::Ordered preview_clip_to_json(const PreviewClip& clip) {
  json::Ordered out = json::Ordered::object();
  out["segment_kind"] = clip.segment_kind;
  out["original_path"] = clip.original_path;
  out["processed_path"] = clip.processed_path;
  out["start_secs"] = clip.start_secs;
  // A measurement that failed leaves its key out. One that ran but found no value still writes the
  // object, with null inside.
  if (clip.original_loudness)
    out["original_loudness"] = loudness_stats_json(*clip.original_loudness);
  if (clip.processed_loudness) {
    out["processed_loudness"] = loudness_stats_json(*clip.processed_loudness);
  }
  if (clip.predicted_loudness_lufs) out["predicted_loudness_lufs"] = *clip.predicted_loudness_lufs;
  return out;
}

std::string serialize_preview_clip(const PreviewClip& clip) {
  return json::write_compact(preview_clip_to_json(clip));
}

std::vector<std::string> predict_loudnorm_args(std::string_view input_path,
                                               const PreviewWindow& window) {
  // The measuring stage goes after the window's trim, so loudnorm counts the clip itself and not
  // the pre-roll. The audio is thrown away by the null muxer; the result is the JSON in FFmpeg's
  // output.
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
                                           FilterGraph job_graph, double start_secs) {
  // The trimmed window serves for video previews too, since just the audio is read here.
  const PreviewWindow window = preview_trim_window(job_graph, start_secs);
  auto output = co_await run_media_tool(runner, "ffmpeg", predict_loudnorm_args(input_path, window),
                                        query_run_options(runner));
  if (!output) co_return std::move(output).error();
  auto measurement = parse_loudnorm_json(*output);
  if (!measurement) co_return std::move(measurement).error();
  const double integrated = loudnorm_number(measurement->input_i);
  const double offset = loudnorm_number(measurement->target_offset);
  // A value text that does not read as a number becomes an error here, which generate_previews
  // answers by leaving the prediction out.
  if (std::isnan(integrated) || std::isnan(offset)) {
    co_return AppError::probe("loudnorm prediction missing values");
  }
  co_return integrated + offset;
}

Task<Result<std::vector<PreviewClip>>> generate_previews(
    FfmpegRunner& runner, std::string input_path, std::vector<PreviewSegment> segments,
    std::optional<VideoStreamInfo> video, std::uint64_t stream_index, FilterOptions options,
    std::filesystem::path previews_dir, bool audio_only, bool include_loudnorm_preview) {
  // The clip names are fixed per kind: a second generation into this folder waits here until
  // the first has written and measured all of its clips.
  const auto gate = preview_folder_gate(previews_dir);
  AsyncMutex::Guard guard = co_await gate->lock();

  // A "previews" that is a link (or not a folder) is refused, not followed.
  if (Status made = make_data_dir(previews_dir.parent_path(), previews_dir.filename()); !made) {
    co_return std::move(made).error();
  }

  // Video clips copy streams in whatever codec the source has, and Matroska accepts far more of
  // those than an MP4 file does.
  const std::string extension = audio_only ? "m4a" : "mkv";
  // Neither the graph nor its layout depends on the segment, so both are built once, ahead of the
  // loop.
  const FilterGraph job_graph = build_filter_graph(options, stream_index);
  const std::optional<std::string> job_layout = filter_graph_output_layout(options);
  const std::optional<VideoStreamInfo> clip_video = audio_only ? std::nullopt : video;

  std::vector<PreviewClip> clips;
  clips.reserve(segments.size());
  for (const PreviewSegment& segment : segments) {
    const std::string kind = segment_kind_name(segment.kind);
    const auto original = previews_dir / ("preview_" + kind + "_orig." + extension);
    const auto processed = previews_dir / ("preview_" + kind + "_proc." + extension);
    const auto original_partial = partial_name(original);
    const auto processed_partial = partial_name(processed);

    // No graph is passed, so this is the reference clip: the same stream and start time, without
    // the job's filters.
    auto original_args =
        build_clip_args(input_path, segment.start_secs, kPreviewClipSecs, original_partial.native(),
                        std::nullopt, clip_video, stream_index, audio_only);
    Status original_cut =
        co_await cut_clip(runner, std::move(original_args), original_partial, original);
    // Ends the call for all segments. Clips finished earlier stay in the folder but are not
    // returned.
    if (!original_cut) co_return std::move(original_cut).error();

    std::vector<std::string> processed_args;
    if (audio_only) {
      // The window's own seek and duration must go with its graph, because the trim inside is
      // relative to that seek.
      const PreviewWindow window = preview_trim_window(job_graph, segment.start_secs);
      processed_args = build_clip_args(input_path, window.seek_secs, window.duration_secs,
                                       processed_partial.native(), window.graph, std::nullopt,
                                       stream_index, true);
    } else {
      // Copied video cannot pass through a trim filter, and a pre-roll would add extra picture to
      // the clip. The job graph therefore runs on the clip's stretch alone, with no earlier audio
      // to settle on.
      processed_args =
          build_video_preview_args(input_path, segment.start_secs, kPreviewClipSecs,
                                   processed_partial.native(), job_graph, video, job_layout);
    }
    Status processed_cut =
        co_await cut_clip(runner, std::move(processed_args), processed_partial, processed);
    if (!processed_cut) co_return std::move(processed_cut).error();

    PreviewClip clip;
    clip.segment_kind = kind;
    // The page gets UTF-8 texts; the runs above used the folder's own bytes.
    clip.original_path = decode_utf8_lossy(original.native());
    clip.processed_path = decode_utf8_lossy(processed.native());
    clip.start_secs = segment.start_secs;
    // Reads the finished files under their final names, so it has to follow both cuts, and the
    // figures include what the encoder did to the sound.
    auto original_loudness = co_await measure_integrated_loudness(runner, original.native());
    if (original_loudness) clip.original_loudness = *original_loudness;
    auto processed_loudness = co_await measure_integrated_loudness(runner, processed.native());
    if (processed_loudness) clip.processed_loudness = *processed_loudness;
    // One more FFmpeg run per segment: two cuts and two measurements make four, the prediction
    // five, so three segments take 15 runs instead of 12.
    if (include_loudnorm_preview) {
      auto predicted =
          co_await predict_loudnorm_lufs(runner, input_path, job_graph, segment.start_secs);
      if (predicted) clip.predicted_loudness_lufs = *predicted;
    }
    clips.push_back(std::move(clip));
  }
  co_return clips;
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
  json::Ordered out = json::Ordered::object();
  json::Ordered clips = json::Ordered::array();
  // With no clips this still writes an empty array, while the analysis key is left out when there
  // is none.
  for (const auto& clip : result.clips) clips.push_back(preview_clip_to_json(clip));
  out["clips"] = std::move(clips);
  out["cached"] = result.cached;
  if (result.analysis) out["analysis"] = audio_analysis_to_json(*result.analysis);
  return json::write_compact(out);
}

}  // namespace qdrc
