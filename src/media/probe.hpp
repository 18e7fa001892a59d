// The media probe: ffprobe's JSON output turned into a MediaInfo.
//
// Records are plain values owned by their holder; lists keep ffprobe's stream order and every
// `index` is the stream's position among ALL streams of the file (the number in "0:{}").
// Malformed single fields fall back to the defaults below and never fail a probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "ffmpeg/runner.hpp"
#include "json/json.hpp"
#include "runtime.hpp"

namespace qdrc {

// One audio stream of a probed file.
struct AudioStreamInfo {
  std::string codec = "unknown";              // "codec_name"
  std::uint32_t channels = 2;                 // "channels"
  std::optional<std::string> channel_layout;  // normalised (normalize_channel_layout)
  std::uint32_t sample_rate = 48000;          // "sample_rate"
  std::optional<std::uint64_t> bitrate;       // "bit_rate", bits per second
  std::uint64_t index = 0;                    // position in "streams"
  std::optional<std::string> language;        // tags.language
  std::optional<std::string> title;           // tags.title
  bool is_default = false;                    // disposition.default == 1
  friend bool operator==(const AudioStreamInfo&, const AudioStreamInfo&) = default;
};

// The first video stream of a probed file.
struct VideoStreamInfo {
  std::string codec = "unknown";
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t index = 0;               // position in "streams"
  std::optional<std::int32_t> rotation;  // degrees; only 90, 180 or 270 are ever stored
  friend bool operator==(const VideoStreamInfo&, const VideoStreamInfo&) = default;
};

// A probed file.
struct MediaInfo {
  std::string path;  // the path text as given to the probe
  std::string format_name = "unknown";
  double duration_secs = 0.0;                  // 0 when missing or unreadable
  std::uint64_t size_bytes = 0;                // 0 when missing or unreadable
  std::optional<VideoStreamInfo> video;        // the first video stream
  std::optional<AudioStreamInfo> audio;        // copy of the default audio stream (always set by
                                               // parse_ffprobe_output)
  std::vector<AudioStreamInfo> audio_streams;  // never empty in a parsed MediaInfo
  std::uint64_t default_audio_index = 0;       // `index` of the default audio stream
  friend bool operator==(const MediaInfo&, const MediaInfo&) = default;
};

// How much JSON ffprobe may answer: far above what any file's streams and tags need (cover art
// and long descriptions in tags reach megabytes), low enough that a hostile file cannot fill
// memory. A longer answer fails the probe with "ffprobe answer too large (…)".
inline constexpr std::size_t kProbeAnswerLimit = 64 * 1024 * 1024;

// Runs "ffprobe -v quiet -print_format json -show_format -show_streams <path>" through the
// runner and parses its output. `options` carry a job's id and cancel check (no progress); the
// run is stopped after the runner's query_time_limit, and its answer is kept whole up to
// options.whole_stdout_limit (kProbeAnswerLimit when unset). Before the run check_input_file
// checks the input (its Path errors: missing, not a regular file, not readable) on the file-call
// lane of its mount (file_calls.hpp; a cancel_requested that answers true ends that wait with
// an Io error, operation cancelled); the deny list screens the arguments, except an absolute input
// path that passed that check. A run that exits with a code other than 0 is followed by one more
// run of ffprobe at error level on the same file, whose failure (naming ffprobe's reason, such as
// "Invalid data found when processing input") is then returned; other run errors (Ffmpeg) are
// returned unchanged. The runner must outlive the task; callers run validate_path first.
Task<Result<MediaInfo>> probe_media(FfmpegRunner& runner, std::string path,
                                    RunOptions options = {});

// ffprobe's output (one JSON document, white space after it allowed) to a MediaInfo.
// Errors: Json (not one JSON document), Probe "Missing format in ffprobe output",
// "Missing streams in ffprobe output", "No audio stream found".
Result<MediaInfo> parse_ffprobe_output(std::string_view path, std::string_view output);

// JSON objects with the keys in field order (for embedding in other records).
// AudioStreamInfo leaves out absent channel_layout/language/title and writes bitrate null;
// VideoStreamInfo writes rotation null; MediaInfo writes video/audio null when absent and
// duration_secs null when not finite.
json::Ordered media_info_to_json(const MediaInfo& info);
json::Ordered audio_stream_info_to_json(const AudioStreamInfo& stream);
json::Ordered video_stream_info_to_json(const VideoStreamInfo& video);

// The same as compact JSON text (no white space between tokens).
std::string serialize_media_info(const MediaInfo& info);
std::string serialize_audio_stream_info(const AudioStreamInfo& stream);
std::string serialize_video_stream_info(const VideoStreamInfo& video);

}  // namespace qdrc
