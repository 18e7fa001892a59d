#include "media/encode.hpp"

#include <algorithm>

#include "base/text/text.hpp"
#include "ffmpeg/runner.hpp"

namespace qdrc {

namespace {

// Below this the re-encode would lose more than the filter graph gains.
constexpr std::uint64_t kMinLossyKbps = 320;

bool is_mp4_family(std::string_view extension) {
  return extension == "mp4" || extension == "m4v" || extension == "mov";
}

// Containers whose muxer writes a copied attached picture back as the file's cover: the MP4
// family's as its cover box (also for audio books), FLAC's as a picture block, MP3's as an ID3
// picture frame. (FFmpeg's QuickTime muxer leaves it out, its Matroska muxer would write a
// one-frame video track that players offer as a second picture: Matroska outputs get their
// covers as attachments.)
bool holds_cover(std::string_view extension) {
  return extension == "mp4" || extension == "m4v" || extension == "m4a" || extension == "m4b" ||
         extension == "flac" || extension == "mp3";
}

bool is_matroska(std::string_view extension) {
  return extension == "mkv" || extension == "mka";
}

// How long the muxer may hold packets back to write them in time-stamp order, in
// microseconds. The filter graph hands out its first audio some 50 s of input after the
// copied video began (its slowest stage looks that far ahead), and with FFmpeg's default of
// 10 s the file then holds the audio up to 40 s behind the picture, which players reading over a
// network, TV sets and MPEG-TS readers cannot follow. Bounded rather than unlimited: a subtitle
// track that is silent for minutes would otherwise keep all of those minutes in memory.
constexpr const char* kMaxInterleaveDeltaMicros = "60000000";

std::string stream_specifier(std::string_view prefix, std::size_t position) {
  return std::string(prefix).append(std::to_string(position));
}

std::string source_stream(std::uint64_t index) {
  return "0:s:" + std::to_string(index);
}

// "a+b+c" of the flags.
std::string joined_flags(const std::vector<std::string>& flags) {
  std::string text;
  for (const std::string& flag : flags) {
    if (!text.empty()) text += '+';
    text += flag;
  }
  return text;
}

std::optional<std::string> lossy_bitrate(const AudioStreamInfo& audio) {
  if (!audio.bitrate) return std::nullopt;
  return std::to_string(std::max(*audio.bitrate / 1000, kMinLossyKbps)) + "k";
}

// The muxer turns a "rotate" tag of R degrees into a display matrix that reads back as R
// degrees counter-clockwise, while the probe keeps the clockwise angle (the negated matrix
// rotation). Writing the clockwise angle itself would turn a quarter-turned video upside down,
// so the tag carries the counter-clockwise angle that reproduces the source's matrix.
std::string rotate_tag_value(std::int32_t clockwise_degrees) {
  std::int32_t counter_clockwise = (360 - clockwise_degrees % 360) % 360;
  return std::to_string(counter_clockwise);
}

// A WAV file holds PCM for nearly every reader (a FLAC one carries a format tag that sox and
// most players refuse): the source's own sample format when it is a little-endian PCM one WAV
// readers know, 16-bit otherwise.
std::string wav_pcm_codec(std::string_view source) {
  for (std::string_view kept : {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le"}) {
    if (source == kept) return std::string(source);
  }
  return "pcm_s16le";
}

bool is_mpeg_program_stream(std::string_view extension) {
  return extension == "mpg" || extension == "mpeg" || extension == "vob";
}

bool is_mpeg_transport_stream(std::string_view extension) {
  return extension == "ts" || extension == "m2ts" || extension == "mts";
}

bool is_asf(std::string_view extension) {
  return extension == "wmv" || extension == "asf" || extension == "wma";
}

// At most 5.1 and 640 kbit/s: what the AC-3 encoder takes.
constexpr std::uint64_t kMaxAc3Kbps = 640;

AudioCodecChoice ac3_choice(const AudioStreamInfo& audio) {
  AudioCodecChoice choice{"ac3", std::nullopt, std::nullopt};
  if (audio.bitrate) {
    choice.bitrate =
        std::to_string(std::min(std::max(*audio.bitrate / 1000, kMinLossyKbps), kMaxAc3Kbps)) + "k";
  }
  return choice;
}

// The codec table for outputs other than Matroska and the MP4 family.
AudioCodecChoice table_choice(const AudioStreamInfo& audio) {
  const std::string& source = audio.codec;
  AudioCodecChoice choice{"flac", std::nullopt, lossy_bitrate(audio)};
  if (source == "eac3") {
    choice.codec = "eac3";
  } else if (source == "opus") {
    choice.codec = "libopus";
  } else if (source == "aac") {
    choice.codec = "aac";
    choice.profile = "aac_low";
  } else if (source == "ac3") {
    choice.codec = "ac3";
  } else if (source == "mp3") {
    choice.codec = "libmp3lame";
  }
  return choice;
}

// The table's choice where the container carries it; otherwise one it does. The MPEG program
// stream muxer takes MPEG audio, AC-3, DTS and DVD PCM only; FLAC in MPEG-TS is written as a
// data stream no reader takes for sound; an ASF file with FLAC decodes with jumping time stamps.
// The source's own codec is kept where FFmpeg can encode it, at the table's bit rate; otherwise
// AC-3, which both carry.
AudioCodecChoice fit_to_container(std::string_view extension, const AudioStreamInfo& audio,
                                  AudioCodecChoice choice) {
  if (is_mpeg_program_stream(extension)) {
    if (choice.codec == "ac3" || choice.codec == "libmp3lame") return choice;
    if (audio.codec == "mp2") return {"mp2", std::nullopt, lossy_bitrate(audio)};
    return ac3_choice(audio);
  }
  if (is_mpeg_transport_stream(extension) && choice.codec == "flac") {
    if (audio.codec == "mp2") return {"mp2", std::nullopt, lossy_bitrate(audio)};
    return ac3_choice(audio);
  }
  if (is_asf(extension) && choice.codec == "flac") {
    if (audio.codec == "wmav1" || audio.codec == "wmav2") {
      return {audio.codec, std::nullopt, lossy_bitrate(audio)};
    }
    return ac3_choice(audio);
  }
  return choice;
}

// ALAC holds four channels only as 4.0 (a centre and a back centre), and FFmpeg writes four
// channels without a centre into it as 5.0 with a silent centre. Those keep their channels in a
// codec that the container's muxer takes and that holds them: FLAC in MP4, PCM in MOV (whose
// muxer takes no FLAC), AAC in M4V (whose muxer takes neither), at the table's bit rate.
AudioCodecChoice mp4_family_choice(std::string_view extension, const AudioStreamInfo& audio) {
  if (audio.channels != 4 || audio.channel_layout != "quad")
    return {"alac", std::nullopt, std::nullopt};
  if (extension == "mov") return {"pcm_s24le", std::nullopt, std::nullopt};
  if (extension == "m4v") {
    return {"aac", "aac_low", lossy_bitrate(audio).value_or(std::to_string(kMinLossyKbps) + "k")};
  }
  return {"flac", std::nullopt, std::nullopt};
}

// The source's name for a cover when it can stand as the attachment's name: a plain file name
// (no folder, no control character) that the deny list lets through, so that an odd tag never
// refuses the whole encode.
bool usable_cover_name(const std::string& name) {
  constexpr std::size_t kMaxNameBytes = 255;
  if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return check_ffmpeg_args({"filename=" + name}).ok();
}

}  // namespace

std::string output_extension(std::string_view output_path) {
  std::size_t dot = output_path.rfind('.');
  return ascii_to_lower(dot == std::string_view::npos ? output_path : output_path.substr(dot + 1));
}

AudioCodecChoice choose_audio_codec(std::string_view output_path, const AudioStreamInfo& audio) {
  const std::string extension = output_extension(output_path);
  if (extension == "mkv" || extension == "mka") return {"flac", std::nullopt, std::nullopt};
  if (is_mp4_family(extension)) return mp4_family_choice(extension, audio);
  if (extension == "wav") return {wav_pcm_codec(audio.codec), std::nullopt, std::nullopt};
  return fit_to_container(extension, audio, table_choice(audio));
}

namespace {

struct EncoderFacts {
  std::string_view codec;
  std::string_view name;
  std::uint32_t max_channels;
};

constexpr EncoderFacts kEncoders[] = {
    {"flac", "FLAC", 8}, {"alac", "ALAC", 8},   {"aac", "AAC", 8},        {"libopus", "Opus", 8},
    {"ac3", "AC-3", 6},  {"eac3", "E-AC-3", 6}, {"libmp3lame", "MP3", 2}, {"mp2", "MP2", 2},
    {"wmav1", "WMA", 2}, {"wmav2", "WMA", 2},
};

const EncoderFacts* encoder_facts(std::string_view codec) {
  for (const EncoderFacts& facts : kEncoders) {
    if (facts.codec == codec) return &facts;
  }
  return nullptr;
}

}  // namespace

std::optional<std::uint32_t> max_encoder_channels(std::string_view codec) {
  const EncoderFacts* facts = encoder_facts(codec);
  if (facts == nullptr) return std::nullopt;
  return facts->max_channels;
}

std::string encoder_display_name(std::string_view codec) {
  const EncoderFacts* facts = encoder_facts(codec);
  return std::string(facts == nullptr ? codec : facts->name);
}

std::vector<CoverAttachment> matroska_cover_attachments(std::string_view output_path,
                                                        const MediaInfo& media) {
  std::vector<CoverAttachment> covers;
  if (!is_matroska(output_extension(output_path))) return covers;
  for (const CoverPictureInfo& picture : media.cover_pictures) {
    CoverAttachment cover;
    cover.index = picture.index;
    if (picture.codec == "mjpeg") {
      cover.mimetype = "image/jpeg";
      cover.extension = "jpg";
    } else if (picture.codec == "png") {
      cover.mimetype = "image/png";
      cover.extension = "png";
    } else {
      continue;
    }
    cover.filename =
        usable_cover_name(picture.filename) ? picture.filename : "cover." + cover.extension;
    covers.push_back(std::move(cover));
  }
  return covers;
}

std::vector<std::string> build_cover_extract_args(std::string_view input_path, std::uint64_t index,
                                                  std::string_view file) {
  return {"-y",
          "-hide_banner",
          "-i",
          std::string(input_path),
          "-map",
          "0:" + std::to_string(index),
          "-c",
          "copy",
          "-frames:v",
          "1",
          "-f",
          "data",
          std::string(file)};
}

std::vector<std::string> build_encode_args(std::string_view input_path,
                                           std::string_view output_path, const MediaInfo& media,
                                           const AudioStreamInfo& audio,
                                           std::string_view filter_graph,
                                           std::string_view output_label,
                                           const std::vector<CoverAttachment>& covers) {
  std::vector<std::string> args = {"-y", "-hide_banner", "-i", std::string(input_path)};
  if (media.video) {
    args.insert(args.end(), {"-map", "0:" + std::to_string(media.video->index), "-c:v", "copy"});
  }
  const AudioCodecChoice codec = choose_audio_codec(output_path, audio);
  add_filter_and_codec_args(args, filter_graph, output_label, codec.codec, codec.profile,
                            codec.bitrate);
  // This FFmpeg's MP4 muxer writes FLAC only as an experimental feature.
  if (codec.codec == "flac" && is_mp4_family(output_extension(output_path))) {
    args.insert(args.end(), {"-strict", "-2"});
  }
  args.insert(args.end(), {"-ar", std::to_string(audio.sample_rate)});
  args.insert(args.end(), {"-map", "0:s?", "-c:s", "copy", "-map_chapters", "0"});
  add_carried_stream_maps(args, output_path, media);
  add_cover_attachment_args(args, output_path, media, covers);
  add_metadata_args(args, media.video);
  add_carried_stream_metadata_args(args, output_path, media, audio);
  add_interleave_args(args);
  add_container_flags(args, output_path);
  args.emplace_back(output_path);
  return args;
}

void add_filter_and_codec_args(std::vector<std::string>& args, std::string_view filter_graph,
                               std::string_view output_label, std::string_view codec,
                               std::optional<std::string_view> profile,
                               std::optional<std::string_view> bitrate) {
  // Built with append: GCC 12 warns falsely (-Wrestrict) on "[" + std::string(...).
  std::string mapped_label = std::string("[").append(output_label).append("]");
  args.insert(args.end(), {"-filter_complex", std::string(filter_graph), "-map",
                           std::move(mapped_label), "-c:a", std::string(codec)});
  if (profile) args.insert(args.end(), {"-profile:a", std::string(*profile)});
  if (bitrate) args.insert(args.end(), {"-b:a", std::string(*bitrate)});
}

void add_metadata_args(std::vector<std::string>& args,
                       const std::optional<VideoStreamInfo>& video) {
  args.insert(args.end(), {"-map_metadata", "0"});
  if (!video) return;
  args.insert(args.end(), {"-map_metadata:s:v:0", "0:s:" + std::to_string(video->index)});
  if (video->rotation) {
    args.insert(args.end(), {"-metadata:s:v:0", "rotate=" + rotate_tag_value(*video->rotation)});
  }
}

void add_carried_stream_maps(std::vector<std::string>& args, std::string_view output_path,
                             const MediaInfo& media) {
  const std::string extension = output_extension(output_path);
  // The cover goes after the film, so that the film stays the first video stream ("-c:v copy"
  // copies both).
  if (holds_cover(extension) && !media.cover_indices.empty()) {
    for (std::uint64_t cover : media.cover_indices) {
      args.insert(args.end(), {"-map", "0:" + std::to_string(cover)});
    }
    // A picture is copied as it is, also without a film whose "-c:v copy" would cover it.
    if (!media.video) args.insert(args.end(), {"-c:v", "copy"});
  }
  if (is_matroska(extension)) {
    for (std::uint64_t attachment : media.attachment_indices) {
      args.insert(args.end(), {"-map", "0:" + std::to_string(attachment)});
    }
  }
}

void add_cover_attachment_args(std::vector<std::string>& args, std::string_view output_path,
                               const MediaInfo& media, const std::vector<CoverAttachment>& covers) {
  if (!is_matroska(output_extension(output_path))) return;
  // FFmpeg adds the "-attach" streams after every mapped one.
  std::size_t position = media.attachment_indices.size();
  for (const CoverAttachment& cover : covers) {
    const std::string specifier = stream_specifier("-metadata:s:t:", position++);
    args.insert(args.end(), {"-attach", cover.path, specifier, "mimetype=" + cover.mimetype,
                             specifier, "filename=" + cover.filename});
  }
}

void add_carried_stream_metadata_args(std::vector<std::string>& args, std::string_view output_path,
                                      const MediaInfo& media, const AudioStreamInfo& audio) {
  // Any "-map_metadata" of one stream switches FFmpeg's copy of every other stream's tags off,
  // and the processed audio has no source stream to copy from at all: each kept stream names
  // its source. A subtitle's or cover's dispositions come along with its packets; the
  // processed audio's are set here.
  args.insert(args.end(), {"-map_metadata:s:a:0", source_stream(audio.index)});
  if (const AudioCarryInfo* carry = audio_carry_of(media, audio.index)) {
    // The new packets have their own rates and counts; the muxer writes its own where it can.
    for (const std::string& stale : carry->statistics_tags) {
      args.insert(args.end(), {"-metadata:s:a:0", stale + "="});
    }
    if (!carry->dispositions.empty()) {
      args.insert(args.end(), {"-disposition:a:0", joined_flags(carry->dispositions)});
    }
  }
  for (std::size_t i = 0; i < media.subtitle_indices.size(); ++i) {
    args.insert(args.end(), {stream_specifier("-map_metadata:s:s:", i),
                             source_stream(media.subtitle_indices[i])});
  }
  const std::string extension = output_extension(output_path);
  if (holds_cover(extension)) {
    const std::size_t first_cover = media.video ? 1 : 0;
    for (std::size_t i = 0; i < media.cover_indices.size(); ++i) {
      args.insert(args.end(), {stream_specifier("-map_metadata:s:v:", first_cover + i),
                               source_stream(media.cover_indices[i])});
    }
  }
  // An attachment's file name and type are tags: without them the muxer refuses it.
  if (is_matroska(extension)) {
    for (std::size_t i = 0; i < media.attachment_indices.size(); ++i) {
      args.insert(args.end(), {stream_specifier("-map_metadata:s:t:", i),
                               source_stream(media.attachment_indices[i])});
    }
  }
}

void add_interleave_args(std::vector<std::string>& args) {
  args.insert(args.end(), {"-max_interleave_delta", kMaxInterleaveDeltaMicros});
}

void add_container_flags(std::vector<std::string>& args, std::string_view output_path) {
  if (is_mp4_family(output_extension(output_path))) {
    args.insert(args.end(), {"-movflags", "+faststart"});
  }
}

}  // namespace qdrc
