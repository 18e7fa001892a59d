/*
 * Makes short clips with FFmpeg, encodes them with the argument list the program builds, and
 * probes the files that come out. Each test builds its input, lets derive_output_path name the
 * output and passes both to encode_and_probe, which probes the source, builds the arguments from
 * that probe, runs ffmpeg and probes the result. The graph between input and output is a bare
 * anull, so a changed codec, sample rate or rotation comes from the arguments and not from audio
 * processing.
 */
#include <gtest/gtest.h>

#include "jobs/output_names.hpp"
#include "media/encode.hpp"
#include "media/paths.hpp"
#include "media_fixture.hpp"

namespace qdrc::test {
namespace {

using EncodeReal = MediaFixture;

// Runs the encode of `input`'s default audio stream through a pass-through graph and probes
// the result.
Result<MediaInfo> encode_and_probe(MediaFixture& fixture, const std::filesystem::path& input,
                                   const std::string& output) {
  Result<MediaInfo> source = fixture.probe(input);
  if (!source) return source.error();
  // FFmpeg reads the number after "0:" as the stream's place in the whole file, not among its
  // audio streams: with video first and audio second the graph is "[0:1]anull[aout]". The label
  // must be the one passed to build_encode_args below.
  const std::string graph = "[0:" + std::to_string(source->default_audio_index) + "]anull[aout]";
  std::vector<std::string> args =
      build_encode_args(input.string(), output, *source, *source->audio, graph, "aout");
  Result<std::string> run = fixture.run("ffmpeg", args);
  if (!run) return run.error();
  return fixture.probe(output);
}

TEST_F(EncodeReal, RotationSurvivesAnMp4Encode) {
  const auto plain = file("plain.mp4");
  const auto rotated = file("rotated.mp4");
  ASSERT_TRUE(make_media(concat({video_input(),
                                 audio_input(),
                                 {"-c:v", "mpeg4", "-c:a", "aac", "-shortest", plain.string()}})));
  // The clip is encoded once and then copied with a new tag for each angle, so the rounds differ
  // in the rotation alone.
  for (const char* tag : {"rotate=90", "rotate=180", "rotate=270"}) {
    ASSERT_TRUE(
        make_media({"-i", plain.string(), "-c", "copy", "-metadata:s:v", tag, rotated.string()}));
    Result<MediaInfo> source = probe(rotated);
    // A source without a rotation must stop the test here, since two empty values would compare
    // equal further down and prove nothing.
    ASSERT_TRUE(source.ok() && source->video && source->video->rotation) << tag;

    Result<std::string> output = derive_output_path(rotated.string(), std::nullopt);
    ASSERT_TRUE(output.ok());
    Result<MediaInfo> result = encode_and_probe(*this, rotated, *output);
    ASSERT_TRUE(result.ok()) << tag << ": " << app_error_message(result.error());
    ASSERT_TRUE(result->video);
    // Compared with the probed source and not with the number in the tag, because the probe
    // negates the matrix angle: a clip tagged rotate=90 is reported as 270.
    EXPECT_EQ(result->video->rotation, source->video->rotation) << tag;
    EXPECT_EQ(result->audio->codec, "alac") << tag;
  }
}

TEST_F(EncodeReal, Mp4OutputHasItsIndexAtTheFront) {
  const auto input = file("clip.mp4");
  ASSERT_TRUE(make_media(concat({video_input(),
                                 audio_input(),
                                 {"-c:v", "mpeg4", "-c:a", "aac", "-shortest", input.string()}})));
  const std::string output = derive_output_path(input.string(), std::nullopt).value();
  ASSERT_TRUE(encode_and_probe(*this, input, output).ok());
  const std::string bytes = read_file(output);
  // In MP4 the moov box holds the index and mdat the media data. With moov first, a player can
  // start before it has the whole file. The search takes the first place each name occurs in the
  // raw bytes.
  const std::size_t moov = bytes.find("moov");
  const std::size_t mdat = bytes.find("mdat");
  ASSERT_NE(moov, std::string::npos);
  ASSERT_NE(mdat, std::string::npos);
  EXPECT_LT(moov, mdat);
}

TEST_F(EncodeReal, MkvKeepsVideoSubtitlesAndChapters) {
  const auto subtitles = file("subs.srt");
  write_file(subtitles, "1\n00:00:00,000 --> 00:00:00,900\nHello\n\n");
  const auto chapters = file("chapters.txt");
  // With a time base of 1/1000 the chapter runs from 0 to 0.5 seconds, inside the one-second clip.
  write_file(chapters,
             ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Opening\n");
  const auto input = file("film.mkv");
  // The -map numbers follow the order of the inputs: 0 is the video, 1 the audio, 2 the subtitles
  // and 3 the chapter file. Moving a group in this list means renumbering the maps.
  ASSERT_TRUE(make_media(
      concat({video_input(),
              audio_input(),
              {"-i", subtitles.string(), "-i", chapters.string()},
              {"-map", "0:v", "-map", "1:a", "-map", "2:s", "-map_chapters", "3", "-c:v", "mpeg4",
               "-c:a", "ac3", "-c:s", "srt", "-metadata", "title=Film", input.string()}})));
  const auto out_dir = file("out");
  std::filesystem::create_directory(out_dir);
  const std::string output = derive_output_path(input.string(), out_dir.string()).value();
  EXPECT_EQ(output, (out_dir / "film.quillbrook-drc.mkv").string());

  Result<MediaInfo> result = encode_and_probe(*this, input, output);
  ASSERT_TRUE(result.ok()) << app_error_message(result.error());
  ASSERT_TRUE(result->video);
  EXPECT_EQ(result->video->codec, "mpeg4");
  EXPECT_EQ(result->audio->codec, "flac");
  EXPECT_EQ(result->audio->sample_rate, 48000u);
  // Subtitles, chapters and the title are looked up in ffprobe's own JSON. The searched strings
  // rely on its spacing, one blank after the colon.
  CommandResult probe_all =
      run_command({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_chapters",
                   "-show_streams", "-show_format", output});
  EXPECT_NE(probe_all.out.find("\"codec_type\": \"subtitle\""), std::string::npos);
  EXPECT_NE(probe_all.out.find("\"title\": \"Opening\""), std::string::npos);
  EXPECT_NE(probe_all.out.find("\"title\": \"Film\""), std::string::npos);
}

TEST_F(EncodeReal, AviOutputReencodesAacWithItsBitrateFloor) {
  const auto input = file("clip.avi");
  ASSERT_TRUE(make_media(
      concat({video_input(),
              audio_input("stereo", 44100),
              {"-c:v", "mpeg4", "-c:a", "aac", "-b:a", "128k", "-shortest", input.string()}})));
  Result<MediaInfo> source = probe(input);
  ASSERT_TRUE(source.ok());
  // The 128k source still gets 320k, so the bitrate is not simply carried over from the input.
  ASSERT_EQ(choose_audio_codec("/x.avi", *source->audio),
            (AudioCodecChoice{"aac", "aac_low", "320k"}));

  const std::string output = derive_output_path(input.string(), std::nullopt).value();
  Result<MediaInfo> result = encode_and_probe(*this, input, output);
  ASSERT_TRUE(result.ok()) << app_error_message(result.error());
  EXPECT_EQ(result->audio->codec, "aac");
  // The source rate is kept; a 44100 Hz input is not raised to 48000.
  EXPECT_EQ(result->audio->sample_rate, 44100u);
}

TEST_F(EncodeReal, AudioOnlyInput) {
  const auto input = file("song.flac");
  ASSERT_TRUE(make_media(concat({audio_input("5.1(side)"), {"-c:a", "flac", input.string()}})));
  const std::string output = derive_output_path(input.string(), std::nullopt).value();
  EXPECT_EQ(output, file("song.quillbrook-drc.flac").string());
  Result<MediaInfo> result = encode_and_probe(*this, input, output);
  ASSERT_TRUE(result.ok()) << app_error_message(result.error());
  EXPECT_FALSE(result->video);
  EXPECT_EQ(result->audio->codec, "flac");
  // "5.1" and "5.1(side)" both have six channels, so a count could not show that the side layout
  // was swapped for the back one.
  EXPECT_EQ(result->audio->channel_layout, "5.1(side)");
}

}  // namespace
}  // namespace qdrc::test
