// Films shaped the way a person's library holds them (covers, broadcast recordings, tagged
// tracks, subtitle fonts), made by the test with the system's ffmpeg, and the figures a user
// would check on an output: what ffprobe shows, how the packets are laid out in the file, the
// loudness.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cover_media.hpp"
#include "generated_media.hpp"
#include "jobs_integration_support.hpp"
#include "support.hpp"

namespace qdrc::test {

namespace fs = std::filesystem;

inline const char* kSurroundPan = ",pan=5.1|FL=c0|FR=0.9*c0|FC=c0|LFE=0.2*c0|BL=0.5*c0|BR=0.4*c0";

// ffprobe's streams, format and chapters of a file.
inline nlohmann::json probe_all(const fs::path& file) {
  auto result = run_command({real_tool("ffprobe"), "-v", "quiet", "-print_format", "json",
                             "-show_format", "-show_streams", "-show_chapters", file.string()});
  return nlohmann::json::parse(result.out.empty() ? "{}" : result.out);
}

inline std::string tag_of(const nlohmann::json& stream, const std::string& key) {
  if (!stream.contains("tags") || !stream["tags"].contains(key)) return "";
  return stream["tags"][key].get<std::string>();
}

inline int disposition_of(const nlohmann::json& stream, const std::string& flag) {
  if (!stream.contains("disposition") || !stream["disposition"].contains(flag)) return 0;
  return stream["disposition"][flag].get<int>();
}

// The streams of one codec_type, in file order.
inline std::vector<nlohmann::json> streams_of(const nlohmann::json& probed,
                                              const std::string& type) {
  std::vector<nlohmann::json> out;
  for (const auto& s : probed["streams"]) {
    if (s["codec_type"] == type) out.push_back(s);
  }
  return out;
}

inline double format_seconds(const nlohmann::json& probed, const char* key) {
  return std::stod(probed["format"][key].get<std::string>());
}

// The position in the file and the time stamps of the packets of the film (the first video
// stream that is no cover) and of the first audio stream.
struct PacketLayout {
  std::optional<double> first_video;  // earliest video time stamp, seconds
  std::optional<double> first_audio;  // earliest audio time stamp, seconds
  // Seconds of video (by decoding time stamp, from the first video packet) written before the
  // first audio packet in file order.
  std::optional<double> video_before_audio;
};

inline PacketLayout packet_layout(const fs::path& file) {
  const nlohmann::json probed = probe_all(file);
  std::optional<int> video;
  std::optional<int> audio;
  for (const auto& s : probed["streams"]) {
    if (!video && s["codec_type"] == "video" && disposition_of(s, "attached_pic") == 0) {
      video = s["index"].get<int>();
    }
    if (!audio && s["codec_type"] == "audio") audio = s["index"].get<int>();
  }
  auto listed =
      run_command({real_tool("ffprobe"), "-v", "quiet", "-print_format", "json", "-show_entries",
                   "packet=stream_index,pts_time,dts_time,pos", file.string()});
  const nlohmann::json packets = nlohmann::json::parse(listed.out)["packets"];
  auto seconds = [](const nlohmann::json& packet, const char* key) -> std::optional<double> {
    if (!packet.contains(key)) return std::nullopt;
    return std::stod(packet[key].get<std::string>());
  };
  PacketLayout layout;
  std::optional<double> first_video_dts;
  std::optional<double> last_video_dts_before_audio;
  bool audio_seen = false;
  for (const auto& packet : packets) {
    const int index = packet["stream_index"].get<int>();
    auto pts = seconds(packet, "pts_time");
    auto dts = seconds(packet, "dts_time");
    if (video && index == *video) {
      if (pts && (!layout.first_video || *pts < *layout.first_video)) layout.first_video = pts;
      if (dts && !first_video_dts) first_video_dts = dts;
      if (dts && !audio_seen) last_video_dts_before_audio = dts;
    }
    if (audio && index == *audio) {
      if (pts && (!layout.first_audio || *pts < *layout.first_audio)) layout.first_audio = pts;
      audio_seen = true;
    }
  }
  if (first_video_dts && audio_seen) {
    layout.video_before_audio =
        last_video_dts_before_audio ? *last_video_dts_before_audio - *first_video_dts : 0.0;
  }
  return layout;
}

// The first audio's start after the film's start, in seconds.
inline double audio_lead(const PacketLayout& layout) {
  EXPECT_TRUE(layout.first_video && layout.first_audio);
  return layout.first_audio.value_or(NAN) - layout.first_video.value_or(NAN);
}

// What "ffmpeg -v error -i <file> -f null -" prints: nothing for a file that plays cleanly.
inline std::string decode_errors(const fs::path& file) {
  auto result = run_command(
      {real_tool("ffmpeg"), "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
  return result.err +
         (result.exit_code == 0 ? "" : " (exit " + std::to_string(result.exit_code) + ")");
}

// The true peak (dBTP) of a file's first audio stream, as ebur128 measures it.
inline double measure_true_peak(const fs::path& file) {
  auto r = run_command({real_tool("ffmpeg"), "-hide_banner", "-nostdin", "-i", file.string(),
                        "-map", "0:a:0", "-af", "ebur128=peak=true", "-f", "null", "-"});
  auto pos = r.err.rfind("True peak:");
  if (pos == std::string::npos) return NAN;
  pos = r.err.find("Peak:", pos + 5);
  if (pos == std::string::npos) return NAN;
  return std::strtod(r.err.c_str() + pos + 5, nullptr);
}

// An M4A with an AAC track and a cover, the cover its only picture.
inline void make_cover_m4a(const fs::path& folder, const fs::path& file, double seconds) {
  const fs::path cover = make_cover(folder);
  make_media({"-f",
              "lavfi",
              "-i",
              noise_source(seconds),
              "-i",
              cover.string(),
              "-map",
              "0:a",
              "-map",
              "1:v",
              "-c:v",
              "copy",
              "-disposition:v:0",
              "attached_pic",
              "-c:a",
              "aac",
              "-b:a",
              "128k",
              "-ac",
              "2",
              file.string()});
}

// A one-frame PNG picture for a cover.
inline fs::path make_png_cover(const fs::path& folder) {
  const fs::path cover = folder / "cover.png";
  make_media({"-f", "lavfi", "-i", "color=c=blue:s=48x32:d=1", "-frames:v", "1", cover.string()});
  return cover;
}

// A Matroska file whose cover travels as an attachment named `name`, of the picture file
// `picture` (JPEG or PNG) and `mimetype`: FFmpeg's demuxer presents it as an attached picture.
// With `film` an H.264 picture comes first; the sound is AC-3 stereo.
inline void make_cover_matroska(const fs::path& file, const fs::path& picture,
                                const std::string& mimetype, const std::string& name, bool film,
                                double seconds) {
  std::vector<std::string> args;
  if (film) args = {"-f", "lavfi", "-i", video_source(seconds)};
  args = joined(args, {"-f", "lavfi", "-i", noise_source(seconds)});
  if (film) args = joined(args, fast_video_codec_args());
  args =
      joined(args, {"-c:a", "ac3", "-ac", "2", "-attach", picture.string(), "-metadata:s:t:0",
                    "mimetype=" + mimetype, "-metadata:s:t:0", "filename=" + name, file.string()});
  make_media(args);
}

// The packets of the file's stream `index` written as they are into `into` and read back: a
// cover's picture file, byte for byte.
inline std::string stream_bytes(const fs::path& file, int index, const fs::path& into) {
  run_command({real_tool("ffmpeg"), "-nostdin", "-v", "error", "-y", "-i", file.string(), "-map",
               "0:" + std::to_string(index), "-c", "copy", "-f", "data", into.string()});
  return read_file(into);
}

// A plain MPEG-TS: H.264 and AC-3 stereo, the start at FFmpeg's usual 1.4 s.
inline void make_plain_ts(const fs::path& file, double seconds) {
  make_media(joined(joined({"-f", "lavfi", "-i", video_source(seconds), "-f", "lavfi", "-i",
                            noise_source(seconds)},
                           fast_video_codec_args()),
                    {"-c:a", "ac3", "-b:a", "192k", "-ac", "2", file.string()}));
}

// A broadcast recording: the time stamps start at 1001.4 s, the audio 0.3 s after the picture,
// AC-3 5.1 (deu) and MP2 (eng) and a data stream.
inline void make_dvb_ts(const fs::path& folder, const fs::path& file, double seconds) {
  const fs::path data = folder / "data.bin";
  write_file(data, std::string(2000, '\x47'));
  make_media(joined(
      joined(
          {"-f",         "lavfi",
           "-i",         video_source(seconds),
           "-itsoffset", "0.3",
           "-f",         "lavfi",
           "-i",         noise_source(seconds) + kSurroundPan,
           "-itsoffset", "0.3",
           "-f",         "lavfi",
           "-i",         "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
           "-f",         "data",
           "-i",         data.string(),
           "-map",       "0:v",
           "-map",       "1:a",
           "-map",       "2:a",
           "-map",       "3:d"},
          fast_video_codec_args()),
      {"-c:a:0", "ac3", "-b:a:0", "384k", "-c:a:1", "mp2", "-b:a:1", "192k", "-c:d", "copy",
       "-metadata:s:a:0", "language=deu", "-metadata:s:a:1", "language=eng", "-output_ts_offset",
       "1000", file.string()}));
}

// An MKV as a fan-subbed film holds it: 5.1 AC-3 "Deutsch 5.1" (ger, default and original), a
// stereo commentary (eng), two ASS subtitle tracks (eng default; ger "Deutsch" forced) styled
// in a font that travels with the file as an attachment, and two chapters.
inline void make_library_mkv(const fs::path& folder, const fs::path& file, double seconds) {
  const fs::path ass = folder / "subs.ass";
  write_file(ass,
             "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 90\n\n[V4+ Styles]\n"
             "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
             "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
             "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
             "Style: Default,Quillface,12,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,"
             "100,100,0,0,1,1,0,2,10,10,10,1\n\n[Events]\n"
             "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
             "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Hello\n"
             "Dialogue: 0,0:00:05.00,0:00:07.00,Default,,0,0,0,,Again\n");
  // The font's bytes do not matter to the muxer; its name and type do.
  const fs::path font = folder / "quillface.ttf";
  write_file(font, std::string(3000, '\x01'));
  const fs::path chapters = folder / "chapters.txt";
  const int half = static_cast<int>(seconds * 500);
  write_file(chapters,
             ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=" + std::to_string(half) +
                 "\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(half) +
                 "\nEND=" + std::to_string(2 * half) + "\ntitle=Two\n");
  make_media(
      joined(joined({"-f",
                     "lavfi",
                     "-i",
                     video_source(seconds),
                     "-f",
                     "lavfi",
                     "-i",
                     noise_source(seconds) + kSurroundPan,
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
                     "-i",
                     ass.string(),
                     "-i",
                     ass.string(),
                     "-f",
                     "ffmetadata",
                     "-i",
                     chapters.string(),
                     "-map",
                     "0:v",
                     "-map",
                     "1:a",
                     "-map",
                     "2:a",
                     "-map",
                     "3:s",
                     "-map",
                     "4:s",
                     "-map_chapters",
                     "5"},
                    fast_video_codec_args()),
             {"-c:a:0",
              "ac3",
              "-b:a:0",
              "384k",
              "-c:a:1",
              "aac",
              "-c:s",
              "copy",
              "-metadata:s:a:0",
              "language=ger",
              "-metadata:s:a:0",
              "title=Deutsch 5.1",
              "-disposition:a:0",
              "default+original",
              "-metadata:s:a:1",
              "language=eng",
              "-metadata:s:a:1",
              "title=Commentary",
              "-disposition:a:1",
              "comment",
              "-metadata:s:s:0",
              "language=eng",
              "-disposition:s:0",
              "default",
              "-metadata:s:s:1",
              "language=ger",
              "-metadata:s:s:1",
              "title=Deutsch",
              "-disposition:s:1",
              "forced",
              "-attach",
              font.string(),
              "-metadata:s:t:0",
              "mimetype=font/ttf",
              "-metadata:s:t:0",
              "filename=Quillface.ttf",
              file.string()}));
}

// An MKV whose first audio track is a stereo director's commentary (flagged comment) before the
// film's own 5.1, neither flagged default: as some downloads come.
inline void make_commentary_first_mkv(const fs::path& file, double seconds) {
  make_media(
      joined(joined({"-f", "lavfi", "-i", video_source(seconds), "-f", "lavfi", "-i",
                     "sine=frequency=330:sample_rate=48000:duration=" + std::to_string(seconds),
                     "-f", "lavfi", "-i", noise_source(seconds) + kSurroundPan, "-map", "0:v",
                     "-map", "1:a", "-map", "2:a"},
                    fast_video_codec_args()),
             {"-c:a", "flac", "-ac:a:0", "2", "-metadata:s:a:0", "title=Commentary",
              "-disposition:a:0", "comment", "-disposition:a:1", "0", "-default_mode",
              "passthrough", "-shortest", file.string()}));
}

}  // namespace qdrc::test
