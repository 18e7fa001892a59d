// Before-and-after preview clips of the analysed segments.
//
// The argument builders, the trim window and the record writers are pure functions (any thread,
// never fail). `generate_previews` and `predict_loudnorm_lufs` run FFmpeg on the caller's
// executor, under no job's id (a job's cancel never stops them; a newer preview call does); the
// runner must outlive the task.
//
// Clip files: "preview_{kind}_orig.{ext}" and "preview_{kind}_proc.{ext}" in the previews
// folder, ext "m4a" (audio only) or, with video, "mkv" ("mp4" for a rotated source, whose
// display matrix only MP4 keeps). Every call overwrites the clips of the call before; FFmpeg
// writes each clip into a folder of the call's own (preview_folder.hpp) and it is renamed over
// its target when the call's runs have succeeded, so a player never sees a half-written clip.
// Clips carry only the streams they are for: no chapters, data or attachment streams.
// Generations into the same folder run one at a time, and a newer call supersedes an older one
// still running (preview_folders.hpp, preview_call.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/analyze.hpp"
#include "audio/graph.hpp"
#include "audio/loudness.hpp"
#include "audio/presets.hpp"
#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "base/json/json.hpp"
#include "media/probe.hpp"
#include "preview/preview_call.hpp"

namespace qdrc {

class FfmpegRunner;  // ffmpeg/runner.hpp

inline constexpr double kPreviewClipSecs = 20.0;
inline constexpr double kPreviewMaxPreRollSecs = 30.0;
inline constexpr double kPreviewPostRollSecs = 30.0;
inline constexpr std::string_view kPreviewOutputLabel = "previewout";

// The input window and trimmed graph of an audio-only processed clip: FFmpeg reads from
// `seek_secs` for `duration_secs` (pre-roll, clip, 30 s after), runs the job graph over all of
// it and keeps the 20 clip seconds, time stamps restarting at zero. graph.label is "previewout".
struct PreviewWindow {
  double seek_secs = 0.0;
  double duration_secs = 0.0;
  FilterGraph graph;
  friend bool operator==(const PreviewWindow&, const PreviewWindow&) = default;
};

// The window of the clip starting at `start_secs`, around `job_graph` (label "aout").
PreviewWindow preview_trim_window(const FilterGraph& job_graph, double start_secs);

// Appends "-filter_complex", the graph text, "-map", "[label]".
void add_filter_map_args(std::vector<std::string>& args, const FilterGraph& graph);

// The extension of the clips with video: "mp4" when the source's video is rotated and the clips'
// audio codec (`audio_codec`, FFmpeg's name) fits MP4, else "mkv".
std::string video_clip_extension(const std::optional<VideoStreamInfo>& video,
                                 std::string_view audio_codec);

// One clip's arguments (no program name). Audio only: the selected stream as AAC stereo, 128k
// without a graph, 192k through `graph` (a PreviewWindow's). Not audio only: the unprocessed
// clip with video, first video stream copied and the selected audio stream as AAC stereo 128k,
// with "-fflags +genpts" before the input (`graph` is not used there; the processed clip with
// video has build_video_preview_args).
std::vector<std::string> build_clip_args(std::string_view input, double start_secs,
                                         double duration_secs, std::string_view output,
                                         const std::optional<FilterGraph>& graph,
                                         const std::optional<VideoStreamInfo>& video,
                                         std::uint64_t stream_index, bool audio_only);

// The processed clip with video: "-fflags +genpts" before the input, video copied, audio
// through the job graph `graph` (label "aout") as AAC-LC 192k folded to stereo ("-ac 2"), no
// pre-roll. Stereo whatever the graph's layout: the page's player plays stereo and the web
// view decodes no AAC of more than 5.1 channels.
std::vector<std::string> build_video_preview_args(std::string_view input, double start_secs,
                                                  double duration_secs, std::string_view output,
                                                  const FilterGraph& graph,
                                                  const std::optional<VideoStreamInfo>& video);

// A value that a clip's answer goes without because its run failed, and why: the page says so
// rather than leaving the place blank.
struct PreviewDrop {
  // The answer's key of the missing value: "original_loudness", "processed_loudness" or
  // "predicted_loudness_lufs".
  std::string part;
  // The failure's text.
  std::string reason;
  friend bool operator==(const PreviewDrop&, const PreviewDrop&) = default;
};

// One unprocessed/processed pair as the page receives it.
struct PreviewClip {
  std::string segment_kind;
  std::string original_path;
  std::string processed_path;
  double start_secs = 0.0;
  std::optional<LoudnessStats> original_loudness;   // absent when its measurement failed
  std::optional<LoudnessStats> processed_loudness;  // absent when its measurement failed
  std::optional<double> predicted_loudness_lufs;    // absent when not asked for or not obtained
  std::vector<PreviewDrop> dropped;                 // the measurements above that failed
};

// Compact JSON object; absent optionals are left out, a non-finite prediction is null; "dropped"
// (an array of {"part", "reason"}) comes last and only when something was dropped.
json::Ordered preview_clip_to_json(const PreviewClip& clip);
std::string serialize_preview_clip(const PreviewClip& clip);

// Creates `previews_dir` (with parents; failure: Io) and makes, for every segment, the
// unprocessed and the processed clip, measures both clips' loudness and, with
// `include_loudnorm_preview`, predicts the loudness after normalisation (failed measurements
// and predictions stay absent, and the clip's `dropped` names them with their reasons). The runs
// are independent and go side by side, at most one per processor this program may run on; segments
// with the same start are cut, measured and predicted once and their files copied for the other
// kinds. The answer and the files are those of running the segments in order: the first failing
// clip (in segment order, unprocessed before processed) ends the call with its error, and only the
// clips before it are moved to their names. `call` (begun by the application's PreviewFolders for
// `previews_dir`) ends the call with its superseded error when a newer call takes its place, and
// its folder's gate keeps other generations into the folder waiting; without one the generation
// is a call of its own, which nothing supersedes and no other generation waits for. The
// caller has validated `input_path` and chosen `stream_index`. With `decoded` (the probe's
// record of that stream) the processed clips hear the track through the decode stage
// (media/decode_stage.hpp), as a job's encode does, so that a change of layout or rate within a
// clip's window does not empty it.
Task<Result<std::vector<PreviewClip>>> generate_previews(
    FfmpegRunner& runner, std::string input_path, std::vector<PreviewSegment> segments,
    std::optional<VideoStreamInfo> video, std::uint64_t stream_index, FilterOptions options,
    std::filesystem::path previews_dir, bool audio_only, bool include_loudnorm_preview,
    std::shared_ptr<PreviewCall> call = nullptr,
    std::optional<AudioStreamInfo> decoded = std::nullopt);

// The integrated loudness (LUFS) that loudnorm predicts for the audio-only processed clip of the
// segment at `start_secs`: input_i + target_offset. Fails with the run's error, the loudnorm
// reader's error or Probe "loudnorm prediction missing values". The sum may be non-finite.
Task<Result<double>> predict_loudnorm_lufs(FfmpegRunner& runner, std::string input_path,
                                           FilterGraph job_graph, double start_secs,
                                           RunOptions options = {});

// The arguments of the prediction run.
std::vector<std::string> predict_loudnorm_args(std::string_view input_path,
                                               const PreviewWindow& window);

// The preview command's argument.
struct GeneratePreviewsRequest {
  std::string path;
  std::string preset;
  bool audio_only = true;
  std::int32_t dialogue_boost = 50;
  std::string listening_mode = "surround";
  std::optional<std::uint64_t> audio_stream_index;
  bool dialogue_enhance = false;
  bool surround_dialogue_mode = false;
  bool night_mode = false;
  bool include_loudnorm_preview = false;
  friend bool operator==(const GeneratePreviewsRequest&, const GeneratePreviewsRequest&) = default;
};

// Readers of the already parsed argument (a repeated key has already kept its last value), with
// the JSON module's messages, which the command shows as its argument error: "missing field
// `path`", "invalid type: null, expected a boolean", "invalid type: floating point `50.5`,
// expected i32", "invalid value: integer `-1`, expected usize", "invalid length 1, expected
// struct GeneratePreviewsRequest with 10 elements", "invalid length 11, expected fewer elements
// in array". Anything but an object (or, for the array reader, an array) is "invalid type: ...,
// expected struct GeneratePreviewsRequest".
json::ReadResult<GeneratePreviewsRequest> previews_request_from_object(const json::Value& object);
json::ReadResult<GeneratePreviewsRequest> previews_request_from_array(const json::Value& array);
// An object or an array.
json::ReadResult<GeneratePreviewsRequest> previews_request_from_json(const json::Value& value);

// The preview command's answer.
struct PreviewsResult {
  std::vector<PreviewClip> clips;
  bool cached = false;
  std::optional<AudioAnalysis> analysis;
};

// Compact JSON: "clips", "cached", then "analysis" only when present.
std::string serialize_previews_result(const PreviewsResult& result);

}  // namespace qdrc
