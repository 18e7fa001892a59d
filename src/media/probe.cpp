#include "media/probe.hpp"

#include <cmath>
#include <limits>

#include "base/json/fields.hpp"
#include "base/json/json.hpp"
#include "base/text/text.hpp"
#include "ffmpeg/runner.hpp"
#include "media/file_calls.hpp"
#include "media/layout.hpp"
#include "media/paths.hpp"

namespace qdrc {

namespace {

using Json = json::Value;
using Ordered = json::Ordered;

// The member `key` of `object`, or null when `object` is not an object or lacks the key.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Decimal digits with an optional leading "+", within `max`; anything else is none.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> digits_member(const Json& object, const char* key, std::uint64_t max) {
  std::optional<std::string> text = string_member(object, key);
  if (!text) return std::nullopt;
  return parse_unsigned(*text, max);
}

// A non-negative JSON integer, cut to its low 32 bits like the stream fields it fills.
std::optional<std::uint32_t> u32_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> i64_value(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
  std::optional<std::uint64_t> magnitude = parse_unsigned(text, limit);
  if (!magnitude || text.starts_with('+')) return std::nullopt;
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> quarter_turn(std::int32_t degrees) {
  std::int32_t reduced = degrees % 360;
  if (reduced < 0) reduced += 360;
  if (reduced == 90 || reduced == 180 || reduced == 270) return reduced;
  return std::nullopt;
}

// A "rotate" tag decides alone when it reads as a number; otherwise the first display matrix
// with an integer rotation, which is stored counter-clockwise and so is negated.
std::optional<std::int32_t> read_rotation(const Json& stream) {
  if (const Json* tags = member(stream, "tags")) {
    if (std::optional<std::string> rotate = string_member(*tags, "rotate")) {
      if (std::optional<std::int32_t> degrees = parse_i32(*rotate)) return quarter_turn(*degrees);
    }
  }
  const Json* side_data = member(stream, "side_data_list");
  if (side_data == nullptr || !side_data->is_array()) return std::nullopt;
  for (const Json& entry : *side_data) {
    std::optional<std::string> type = string_member(entry, "side_data_type");
    if (!type || ascii_to_lower(*type) != "display matrix") continue;
    const Json* rotation = member(entry, "rotation");
    if (rotation == nullptr) continue;
    std::optional<std::int64_t> value = i64_value(*rotation);
    if (!value) continue;
    const auto negated = static_cast<std::int32_t>(0ULL - static_cast<std::uint64_t>(*value));
    return quarter_turn(negated);
  }
  return std::nullopt;
}

// A stream of more than two channels that states no layout is decoded by FFmpeg in the layout
// it guesses from the channel count; the record names that one, as the filter graph takes it, so
// the row and the fold agree on where the channels are. Mono and stereo need no name to be
// folded and keep none.
std::optional<std::string> read_layout(const Json& stream, std::uint32_t channels) {
  std::optional<std::string> layout = string_member(stream, "channel_layout");
  if (!layout || layout->empty() || ascii_to_lower(*layout) == "unknown") {
    if (channels <= 2) return std::nullopt;
    return normalize_channel_layout(guessed_channel_layout(channels));
  }
  return normalize_channel_layout(*layout);
}

// A JSON string holding a finite decimal number.
std::optional<double> seconds_member(const Json& object, const char* key) {
  std::optional<std::string> text = string_member(object, key);
  if (!text) return std::nullopt;
  std::optional<double> value = parse_decimal_float(*text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

bool disposition_set(const Json& stream, const char* flag) {
  const Json* disposition = member(stream, "disposition");
  if (disposition == nullptr) return false;
  const Json* value = member(*disposition, flag);
  return value != nullptr && i64_value(*value) == 1;
}

// The flags an audio track may carry, by the names that ffprobe reports and "-disposition"
// takes. Only these names ever reach an argument list, whatever a file's JSON holds.
constexpr const char* kAudioDispositions[] = {
    "default",  "dub",          "original",         "comment",         "lyrics",
    "karaoke",  "forced",       "hearing_impaired", "visual_impaired", "clean_effects",
    "captions", "descriptions", "dependent",        "metadata"};

std::vector<std::string> read_dispositions(const Json& stream) {
  std::vector<std::string> flags;
  for (const char* flag : kAudioDispositions) {
    if (disposition_set(stream, flag)) flags.emplace_back(flag);
  }
  return flags;
}

// Matroska's statistics tags, as muxers write them: the name alone or with "-" and a
// three-letter language. Only names of this shape are kept, so only they reach an argument.
bool is_statistics_tag(std::string_view name) {
  constexpr std::string_view kNames[] = {"BPS",
                                         "NUMBER_OF_FRAMES",
                                         "NUMBER_OF_BYTES",
                                         "_STATISTICS_WRITING_APP",
                                         "_STATISTICS_WRITING_DATE_UTC",
                                         "_STATISTICS_TAGS"};
  for (std::string_view known : kNames) {
    if (!name.starts_with(known)) continue;
    std::string_view rest = name.substr(known.size());
    if (rest.empty()) return true;
    if (rest.size() == 4 && rest[0] == '-' &&
        rest.substr(1).find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The name of the tag that says which encoder made the packets ("Lavc59.37.100 ac3"), in any
// case: FFmpeg keeps a copied one in place of the name of the encoder that really wrote them.
bool is_encoder_tag(std::string_view name) {
  return ascii_to_lower(name) == "encoder";
}

std::vector<std::string> read_statistics_tags(const Json& tags) {
  std::vector<std::string> names;
  if (!tags.is_object()) return names;
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    if (is_statistics_tag(it.key()) || is_encoder_tag(it.key())) names.push_back(it.key());
  }
  return names;
}

AudioStreamInfo read_audio_stream(const Json& stream, std::uint64_t index) {
  AudioStreamInfo audio;
  audio.codec = string_member(stream, "codec_name").value_or("unknown");
  audio.channels = u32_member(stream, "channels").value_or(2);
  audio.channel_layout = read_layout(stream, audio.channels);
  audio.sample_rate = static_cast<std::uint32_t>(
      digits_member(stream, "sample_rate", std::numeric_limits<std::uint32_t>::max())
          .value_or(48000));
  audio.bitrate = digits_member(stream, "bit_rate", std::numeric_limits<std::uint64_t>::max());
  audio.index = index;
  if (const Json* tags = member(stream, "tags")) {
    audio.language = string_member(*tags, "language");
    audio.title = string_member(*tags, "title");
  }
  audio.is_default = disposition_set(stream, "default");
  return audio;
}

AudioCarryInfo read_audio_carry(const Json& stream, std::uint64_t index) {
  AudioCarryInfo carry;
  carry.index = index;
  carry.start_time = seconds_member(stream, "start_time");
  carry.dispositions = read_dispositions(stream);
  if (const Json* tags = member(stream, "tags"))
    carry.statistics_tags = read_statistics_tags(*tags);
  return carry;
}

CoverPictureInfo read_cover_picture(const Json& stream, std::uint64_t index) {
  CoverPictureInfo cover;
  cover.index = index;
  cover.codec = string_member(stream, "codec_name").value_or("");
  if (const Json* tags = member(stream, "tags")) {
    cover.filename = string_member(*tags, "filename").value_or("");
  }
  return cover;
}

VideoStreamInfo read_video_stream(const Json& stream, std::uint64_t index) {
  VideoStreamInfo video;
  video.codec = string_member(stream, "codec_name").value_or("unknown");
  video.width = u32_member(stream, "width").value_or(0);
  video.height = u32_member(stream, "height").value_or(0);
  video.index = index;
  video.rotation = read_rotation(stream);
  return video;
}

// A track made for some listeners beside the film's own sound: a commentary, an audio
// description, a track for the hearing impaired.
bool is_companion_track(const AudioCarryInfo& carry) {
  constexpr std::string_view kCompanions[] = {"comment", "visual_impaired", "hearing_impaired",
                                              "descriptions"};
  for (const std::string& flag : carry.dispositions) {
    for (std::string_view companion : kCompanions) {
      if (flag == companion) return true;
    }
  }
  return false;
}

// The position in audio_streams of the track that holds the film: the first the file flags
// default; without one, the first that is no companion track, since a file that flags nothing
// may well put its director's commentary first; the first track when all are companions.
std::size_t film_sound_position(const MediaInfo& info) {
  for (std::size_t i = 0; i < info.audio_streams.size(); ++i) {
    if (info.audio_streams[i].is_default) return i;
  }
  for (std::size_t i = 0; i < info.audio_carry.size(); ++i) {
    if (!is_companion_track(info.audio_carry[i])) return i;
  }
  return 0;
}

// A duration that is not a finite number would reach seeks and progress as inf or NaN.
double read_duration(const Json& format) {
  std::optional<std::string> text = string_member(format, "duration");
  if (!text) return 0.0;
  std::optional<double> value = parse_decimal_float(*text);
  return value && std::isfinite(*value) ? *value : 0.0;
}

// A run whose tool ended by itself with an exit code (not a kill, a limit or a start that failed).
bool exited_by_itself(const AppError& error) {
  const ToolExit* exit = error.tool_exit();
  return exit != nullptr && exit->end == ToolEnd::exited;
}

// ffprobe runs with its log silenced (its answer is the JSON alone), so a file it cannot read
// fails with nothing but an exit code. One more run at error level collects its reason; its
// failure is the probe's failure, carrying that reason. When it does not fail the same way,
// the first failure stands.
Task<AppError> with_probe_reason(FfmpegRunner& runner, const std::string& path, AppError failure,
                                 RunOptions options) {
  if (!exited_by_itself(failure)) co_return failure;
  if (options.cancel_requested && options.cancel_requested()) co_return failure;
  options.whole_stdout_limit.reset();
  std::vector<std::string> args = {"-v", "error", "-hide_banner", path};
  Result<std::string> reason =
      co_await run_media_tool(runner, "ffprobe", std::move(args), std::move(options));
  if (reason) co_return failure;
  // A reason is more than the line feed that may end an empty one.
  const bool has_reason =
      exited_by_itself(reason.error()) && reason.error().tool_exit()->tool_text.size() > 1;
  if (!has_reason) co_return failure;
  co_return std::move(reason).error();
}

}  // namespace

Task<Result<MediaInfo>> probe_media(FfmpegRunner& runner, std::string path, RunOptions options) {
  std::vector<std::string> args = {
      "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path};
  // What we can see ourselves, we say ourselves: ffprobe would only exit with 1, or wait
  // forever on a pipe that never delivers.
  const bool checkable = path.starts_with('/');
  if (!checkable) {
    if (Status screened = check_ffmpeg_args(args); !screened) co_return std::move(screened).error();
  }
  // On the lane of the file's mount: a share that does not answer holds that lane, never a
  // worker; a job's cancel ends the wait.
  std::function<Status()> check_input = [path] { return check_input_file(path); };
  Status input = co_await run_file_call(path, std::move(check_input), options.cancel_requested);
  if (!input) co_return std::move(input).error();
  // A regular file at an absolute path: its folder names are not screened (a film in
  // "Color=Grade" is a film).
  if (checkable) options.checked_paths.push_back(path);
  options.time_limit = runner.query_time_limit();
  if (!options.whole_stdout_limit) options.whole_stdout_limit = kProbeAnswerLimit;
  RunOptions reason_options = options;
  Result<std::string> output =
      co_await run_media_tool(runner, "ffprobe", std::move(args), std::move(options));
  if (!output) {
    co_return co_await with_probe_reason(runner, path, std::move(output).error(),
                                         std::move(reason_options));
  }
  co_return parse_ffprobe_output(path, *output);
}

const AudioCarryInfo* audio_carry_of(const MediaInfo& media, std::uint64_t index) {
  for (const AudioCarryInfo& carry : media.audio_carry) {
    if (carry.index == index) return &carry;
  }
  return nullptr;
}

Result<MediaInfo> parse_ffprobe_output(std::string_view path, std::string_view output) {
  json::ReadResult<Json> document = json::parse(output);
  if (!document) return AppError::json(document.error());

  MediaInfo info;
  info.path = std::string(path);
  const Json* format = member(*document, "format");
  if (format == nullptr) return AppError::probe("Missing format in ffprobe output");
  info.format_name = string_member(*format, "format_name").value_or("unknown");
  info.duration_secs = read_duration(*format);
  info.size_bytes =
      digits_member(*format, "size", std::numeric_limits<std::uint64_t>::max()).value_or(0);
  info.start_time = seconds_member(*format, "start_time");

  const Json* streams = member(*document, "streams");
  if (streams == nullptr || !streams->is_array()) {
    return AppError::probe("Missing streams in ffprobe output");
  }
  std::uint64_t index = 0;
  for (const Json& stream : *streams) {
    std::optional<std::string> type = string_member(stream, "codec_type");
    if (type == "audio") {
      info.audio_streams.push_back(read_audio_stream(stream, index));
      info.audio_carry.push_back(read_audio_carry(stream, index));
    } else if (type == "video" && disposition_set(stream, "attached_pic")) {
      // A cover is no picture of the film, wherever it stands in the file.
      info.cover_indices.push_back(index);
      info.cover_pictures.push_back(read_cover_picture(stream, index));
    } else if (type == "video" && !info.video) {
      info.video = read_video_stream(stream, index);
    } else if (type == "subtitle") {
      info.subtitle_indices.push_back(index);
    } else if (type == "attachment") {
      info.attachment_indices.push_back(index);
    }
    ++index;
  }
  if (info.audio_streams.empty()) return AppError::probe("No audio stream found");

  const AudioStreamInfo& chosen = info.audio_streams[film_sound_position(info)];
  info.audio = chosen;
  info.default_audio_index = chosen.index;
  return info;
}

namespace {

// The probe's answers are only ever written (the readers these tables make go unused).
const json::Fields<AudioStreamInfo>& audio_stream_info_fields() {
  using A = AudioStreamInfo;
  static const json::Fields<A> fields(
      "AudioStreamInfo", json::required("codec", &A::codec, json::as_text),
      json::required("channels", &A::channels, json::as_u32),
      json::optional("channel_layout", &A::channel_layout, json::nullable_of(json::as_text))
          .when_set(),
      json::required("sample_rate", &A::sample_rate, json::as_u32),
      json::optional("bitrate", &A::bitrate, json::nullable_of(json::as_u64)),
      json::required("index", &A::index, json::as_u64),
      json::optional("language", &A::language, json::nullable_of(json::as_text)).when_set(),
      json::optional("title", &A::title, json::nullable_of(json::as_text)).when_set(),
      json::required("is_default", &A::is_default, json::as_bool));
  return fields;
}

const json::Fields<VideoStreamInfo>& video_stream_info_fields() {
  using V = VideoStreamInfo;
  static const json::Fields<V> fields(
      "VideoStreamInfo", json::required("codec", &V::codec, json::as_text),
      json::required("width", &V::width, json::as_u32),
      json::required("height", &V::height, json::as_u32),
      json::required("index", &V::index, json::as_u64),
      json::optional("rotation", &V::rotation, json::nullable_of(json::as_i32)));
  return fields;
}

const json::Fields<MediaInfo>& media_info_fields() {
  using M = MediaInfo;
  static const json::Fields<M> fields(
      "MediaInfo", json::required("path", &M::path, json::as_text),
      json::required("format_name", &M::format_name, json::as_text),
      // Null when not finite.
      json::required("duration_secs", &M::duration_secs, json::as_f64),
      json::required("size_bytes", &M::size_bytes, json::as_u64),
      json::optional("video", &M::video,
                     json::nullable_of(json::record_of(video_stream_info_fields()))),
      json::optional("audio", &M::audio,
                     json::nullable_of(json::record_of(audio_stream_info_fields()))),
      json::required("audio_streams", &M::audio_streams,
                     json::list_of(json::record_of(audio_stream_info_fields()))),
      json::required("default_audio_index", &M::default_audio_index, json::as_u64));
  return fields;
}

}  // namespace

Ordered audio_stream_info_to_json(const AudioStreamInfo& stream) {
  return audio_stream_info_fields().tree(stream);
}

Ordered video_stream_info_to_json(const VideoStreamInfo& video) {
  return video_stream_info_fields().tree(video);
}

Ordered media_info_to_json(const MediaInfo& info) {
  return media_info_fields().tree(info);
}

std::string serialize_media_info(const MediaInfo& info) {
  return media_info_fields().text(info);
}

std::string serialize_audio_stream_info(const AudioStreamInfo& stream) {
  return audio_stream_info_fields().text(stream);
}

std::string serialize_video_stream_info(const VideoStreamInfo& video) {
  return video_stream_info_fields().text(video);
}

}  // namespace qdrc
