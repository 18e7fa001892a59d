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

#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "base/json/json.hpp"
#include "ffmpeg/runner.hpp"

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

// What the encode needs, besides the fields above, to carry an audio stream's place and
// description over to the processed track. Not part of any JSON form.
struct AudioCarryInfo {
  std::uint64_t index = 0;                // position in "streams"
  std::optional<double> start_time;       // "start_time", seconds, as the demuxer sees it
  std::vector<std::string> dispositions;  // the set flags that "-disposition" can write back
  // Tag names that describe the encoded packets (BPS, NUMBER_OF_BYTES, ... of Matroska files,
  // and ENCODER, the encoder that made them), stale once the stream is encoded again.
  std::vector<std::string> statistics_tags;
  friend bool operator==(const AudioCarryInfo&, const AudioCarryInfo&) = default;
};

// The film's picture: the first video stream that is not an attached picture (a cover).
struct VideoStreamInfo {
  std::string codec = "unknown";
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t index = 0;               // position in "streams"
  std::optional<std::int32_t> rotation;  // degrees; only 90, 180 or 270 are ever stored
  friend bool operator==(const VideoStreamInfo&, const VideoStreamInfo&) = default;
};

// A cover (attached picture) as the encode needs it to write the picture anew.
struct CoverPictureInfo {
  std::uint64_t index = 0;  // position in "streams"
  std::string codec;        // "codec_name", e.g. "mjpeg" or "png"
  std::string filename;     // the "filename" tag (Matroska attachments), empty without one
  friend bool operator==(const CoverPictureInfo&, const CoverPictureInfo&) = default;
};

// A probed file.
struct MediaInfo {
  std::string path;  // the path text as given to the probe
  std::string format_name = "unknown";
  double duration_secs = 0.0;                  // 0 when missing or unreadable
  std::uint64_t size_bytes = 0;                // 0 when missing or unreadable
  std::optional<VideoStreamInfo> video;        // the first video stream that is not a cover
  std::optional<AudioStreamInfo> audio;        // copy of the default audio stream (always set by
                                               // parse_ffprobe_output)
  std::vector<AudioStreamInfo> audio_streams;  // never empty in a parsed MediaInfo
  // `index` of the default audio stream, the track that holds the film: the first flagged
  // default; without one, the first not flagged comment, visual_impaired, hearing_impaired or
  // descriptions; the first when all are.
  std::uint64_t default_audio_index = 0;
  // Not part of the JSON form: the streams beside the film and its sound that the encode
  // carries over, and the file's start, by their `index` (position in "streams").
  std::optional<double> start_time;               // format "start_time", seconds
  std::vector<AudioCarryInfo> audio_carry;        // one per entry of audio_streams, same order
  std::vector<std::uint64_t> cover_indices;       // video streams with disposition attached_pic
  std::vector<CoverPictureInfo> cover_pictures;   // one per cover_indices entry, same order
  std::vector<std::uint64_t> subtitle_indices;    // "codec_type" subtitle
  std::vector<std::uint64_t> attachment_indices;  // "codec_type" attachment (fonts and the like)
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

// The carry information of the audio stream at `index`, or null when the file has none.
const AudioCarryInfo* audio_carry_of(const MediaInfo& media, std::uint64_t index);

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
