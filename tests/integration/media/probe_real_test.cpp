/*
 * Runs the probe against files made by the real FFmpeg and checks the parsed record: stream
 * indexes, default audio, layouts, bit rates and rotation. Further tests cover the failures, which
 * come from several stages: the path check before any run, the runner's argument check, time limit
 * and output limit, ffprobe's own exit code, and a file without audio. Most tests go through the
 * fixture's probe; those that need another runner or other options call probe_media themselves.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "media_fixture.hpp"

namespace qdrc::test {
namespace {

using ProbeReal = MediaFixture;

TEST_F(ProbeReal, SecondAudioStreamMarkedDefault) {
  const auto out = file("two_audio.mkv");
  // Inputs 0, 1 and 2 become output streams 0, 1 and 2. The default flag is cleared on the first
  // audio stream and set on the second, so a probe that just took the first audio stream would
  // fail here. The two also differ in codec, channels, rate and language, which shows up any
  // mix-up between them.
  ASSERT_TRUE(make_media(concat({video_input(),
                                 audio_input("stereo", 44100),
                                 audio_input("mono", 48000),
                                 {"-map",
                                  "0:v",
                                  "-map",
                                  "1:a",
                                  "-map",
                                  "2:a",
                                  "-c:v",
                                  "mpeg4",
                                  "-c:a:0",
                                  "aac",
                                  "-b:a:0",
                                  "96k",
                                  "-c:a:1",
                                  "flac",
                                  "-metadata:s:a:0",
                                  "language=eng",
                                  "-metadata:s:a:1",
                                  "language=fre",
                                  "-metadata:s:a:1",
                                  "title=Commentary",
                                  "-disposition:a:0",
                                  "0",
                                  "-disposition:a:1",
                                  "default",
                                  "-t",
                                  "1",
                                  out.string()}})));
  Result<MediaInfo> info = probe(out);
  ASSERT_TRUE(info.ok()) << app_error_message(info.error());
  EXPECT_EQ(info->path, out.string());
  EXPECT_EQ(info->format_name, "matroska,webm");
  // The tolerance leaves room for audio frames that do not end exactly at one second.
  EXPECT_NEAR(info->duration_secs, 1.0, 0.2);
  EXPECT_EQ(info->size_bytes, std::filesystem::file_size(out));
  ASSERT_TRUE(info->video);
  EXPECT_EQ(info->video->codec, "mpeg4");
  EXPECT_EQ(info->video->width, 64u);
  EXPECT_EQ(info->video->height, 48u);
  EXPECT_EQ(info->video->index, 0u);
  // An untagged video has no rotation at all, which is distinct from a rotation of 0.
  EXPECT_EQ(info->video->rotation, std::nullopt);

  ASSERT_EQ(info->audio_streams.size(), 2u);
  const AudioStreamInfo& first = info->audio_streams[0];
  EXPECT_EQ(first.codec, "aac");
  EXPECT_EQ(first.index, 1u);
  EXPECT_EQ(first.channels, 2u);
  EXPECT_EQ(first.channel_layout, "stereo");
  EXPECT_EQ(first.sample_rate, 44100u);
  EXPECT_EQ(first.language, "eng");
  EXPECT_FALSE(first.is_default);
  const AudioStreamInfo& second = info->audio_streams[1];
  EXPECT_EQ(second.codec, "flac");
  EXPECT_EQ(second.index, 2u);
  EXPECT_EQ(second.channels, 1u);
  EXPECT_EQ(second.channel_layout, "mono");
  EXPECT_EQ(second.language, "fre");
  EXPECT_EQ(second.title, "Commentary");
  EXPECT_TRUE(second.is_default);
  // Matroska states no per-stream bit rate.
  EXPECT_EQ(second.bitrate, std::nullopt);

  // This is the stream's index in the file, not its position in audio_streams: the default stream
  // sits at position 1 there but has index 2.
  EXPECT_EQ(info->default_audio_index, 2u);
  EXPECT_EQ(info->audio, second);
}

TEST_F(ProbeReal, SubtitleBetweenAudioStreamsAdvancesTheIndex) {
  const auto subtitles = file("subs.srt");
  write_file(subtitles, "1\n00:00:00,000 --> 00:00:00,900\nHello\n\n");
  const auto out = file("with_subs.mkv");
  // The maps put the streams in the order audio, subtitle, audio, which gives them the indexes 0,
  // 1 and 2.
  ASSERT_TRUE(make_media(concat({audio_input(),
                                 {"-i", subtitles.string()},
                                 audio_input(),
                                 {"-map", "0:a", "-map", "1:s", "-map", "2:a", "-c:a", "flac",
                                  "-c:s", "srt", out.string()}})));
  Result<MediaInfo> info = probe(out);
  ASSERT_TRUE(info.ok()) << app_error_message(info.error());
  EXPECT_FALSE(info->video);
  ASSERT_EQ(info->audio_streams.size(), 2u);
  EXPECT_EQ(info->audio_streams[0].index, 0u);
  // The subtitle takes index 1. Counting audio streams alone would give 1 here, and a graph built
  // from that number would point at the subtitle.
  EXPECT_EQ(info->audio_streams[1].index, 2u);
  // Matroska marks the first track of each type default unless told otherwise.
  EXPECT_EQ(info->default_audio_index, 0u);
}

TEST_F(ProbeReal, LayoutsAndLossyBitrate) {
  struct Case {
    std::string name;
    std::string layout;
    std::vector<std::string> codec;
    std::uint32_t channels;
  };
  // The first two rows have six channels each and differ only in where the surrounds sit, so the
  // layout name has to come through exactly as given. The AAC row is read again after the loop for
  // its bit rate.
  const Case cases[] = {
      {"side.mka", "5.1(side)", {"-c:a", "flac"}, 6},
      {"back.mka", "5.1", {"-c:a", "flac"}, 6},
      {"mono.m4a", "mono", {"-c:a", "aac", "-b:a", "64k"}, 1},
      {"wide.mka", "7.1(wide)", {"-c:a", "flac"}, 8},
  };
  for (const Case& c : cases) {
    const auto out = file(c.name);
    ASSERT_TRUE(make_media(concat({audio_input(c.layout), c.codec, {out.string()}})));
    Result<MediaInfo> info = probe(out);
    ASSERT_TRUE(info.ok()) << c.name << ": " << app_error_message(info.error());
    EXPECT_EQ(info->audio->channel_layout, c.layout) << c.name;
    EXPECT_EQ(info->audio->channels, c.channels) << c.name;
    EXPECT_EQ(info->default_audio_index, 0u) << c.name;
  }
  Result<MediaInfo> mono = probe(file("mono.m4a"));
  ASSERT_TRUE(mono.ok());
  EXPECT_EQ(mono->audio->codec, "aac");
  ASSERT_TRUE(mono->audio->bitrate);
  // The encoder treats 64k as a target and not as an exact rate, so anything from 48000 to 80000
  // passes.
  EXPECT_NEAR(static_cast<double>(*mono->audio->bitrate), 64000.0, 16000.0);
}

TEST_F(ProbeReal, RotatedMp4VideoFromDisplayMatrix) {
  const auto plain = file("plain.mp4");
  const auto rotated = file("rotated.mp4");
  ASSERT_TRUE(make_media(concat({video_input(),
                                 audio_input(),
                                 {"-c:v", "mpeg4", "-c:a", "aac", "-shortest", plain.string()}})));
  // FFmpeg 5.1 writes this tag as a display matrix that ffprobe reads back as rotation 90.
  ASSERT_TRUE(make_media(
      {"-i", plain.string(), "-c", "copy", "-metadata:s:v", "rotate=90", rotated.string()}));
  // Checks what ffprobe itself reports before the program's reading of it, so that an FFmpeg that
  // writes the tag differently fails here and not as a wrong rotation below.
  ASSERT_NE(ffprobe_json(rotated).find("\"rotation\": 90"), std::string::npos)
      << ffprobe_json(rotated);

  Result<MediaInfo> info = probe(rotated);
  ASSERT_TRUE(info.ok()) << app_error_message(info.error());
  ASSERT_TRUE(info->video);
  // Negating 90 gives -90, which is 270 as a positive angle.
  EXPECT_EQ(info->video->rotation, 270);  // the matrix angle negated
  EXPECT_EQ(info->format_name, "mov,mp4,m4a,3gp,3g2,mj2");
  ASSERT_TRUE(info->audio->bitrate);

  // The same clip without the tag, as a control: the rotation above comes from the tag and not
  // from the container.
  Result<MediaInfo> upright = probe(plain);
  ASSERT_TRUE(upright.ok());
  EXPECT_EQ(upright->video->rotation, std::nullopt);
}

TEST_F(ProbeReal, VideoOnlyFileHasNoAudio) {
  const auto out = file("silent.mp4");
  ASSERT_TRUE(make_media(concat({video_input(), {"-c:v", "mpeg4", out.string()}})));
  Result<MediaInfo> info = probe(out);
  // A file without audio is an error and not a record with an empty audio field. encode_and_probe
  // relies on this when it reads the audio of a successful probe without checking it.
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), AppError::probe("No audio stream found"));
  // The error holds the bare reason; app_error_message puts the "Media probe failed: " prefix in
  // front.
  EXPECT_EQ(app_error_message(info.error()), "Media probe failed: No audio stream found");
}

TEST_F(ProbeReal, WhatTheProgramCanSeeItselfIsNamedBeforeAnyRun) {
  const auto fifo = file("stream.mkv");
  // Opening a pipe that has no writer blocks, so a probe that passed it on to ffprobe could hang
  // instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = file("folder.mkv");
  std::filesystem::create_directory(folder);
  const auto loop = file("loop.mkv");
  // The link points to itself, so resolving it fails with ELOOP. That is neither a missing file
  // nor a wrong file type, and the system's own error text shows up in the message.
  std::filesystem::create_symlink(loop, loop);
  struct Case {
    std::filesystem::path path;
    std::string text;
  };
  // The names made here all end in .mkv, so the answer has to come from the file system and not
  // from the extension. A missing parent folder reads the same as a missing file. /dev/zero would
  // never reach an end if it were read.
  for (const Case& c : std::vector<Case>{
           {file("missing.mkv"), "Input file not found: " + file("missing.mkv").string()},
           {file("missing/x.mkv"), "Input file not found: " + file("missing/x.mkv").string()},
           {fifo, "Input is not a regular file (a named pipe): " + fifo.string()},
           {folder, "Input is not a regular file (a folder): " + folder.string()},
           {"/dev/zero", "Input is not a regular file (a device): /dev/zero"},
           {loop, "Cannot read input file (Too many levels of symbolic links): " + loop.string()},
       }) {
    Result<MediaInfo> info = probe(c.path);
    ASSERT_FALSE(info.ok()) << c.path;
    EXPECT_EQ(app_error_message(info.error()), "Path error: " + c.text);
  }
}

TEST_F(ProbeReal, AProbeThatHangsIsStoppedAtTheTimeLimit) {
  TempDir tools;
  // With exec the shell is replaced by sleep, so the process that gets stopped is the sleeping one
  // and no child is left behind. Its 30 seconds lie far beyond the limit set below.
  write_fake_tool(tools.path(), "ffprobe", "exec sleep 30");
  auto slow = new_ffmpeg_runner(nullptr, tools.path());
  // The limit appears in the message in seconds: 300 ms becomes "0.3 seconds".
  slow->set_query_time_limit(std::chrono::milliseconds(300));
  const auto input = file("any.mkv");
  // The file has to exist to get past the path check. Its content does not matter, as the fake
  // tool never reads it.
  write_file(input, "x");
  asio::thread_pool pool(1);
  Result<MediaInfo> info = block_on(pool.get_executor(), probe_media(*slow, input.string()));
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(app_error_message(info.error()),
            "FFmpeg error: ffprobe did not finish within 0.3 seconds and was stopped");
}

TEST_F(ProbeReal, RunFailuresAreReturnedUnchanged) {
  // A file that is there but that ffprobe cannot read as media.
  const auto empty = file("empty.mkv");
  // An empty file is still a regular file, so it passes the path check and the failure comes from
  // ffprobe.
  write_file(empty, "");
  Result<MediaInfo> unreadable = probe(empty);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Ffmpeg);
  // Only the end of the text is fixed. What stands before it is left open, and the payload is
  // printed if the check fails.
  EXPECT_TRUE(unreadable.error().payload().ends_with("\nffprobe ended with exit code 1"))
      << unreadable.error().payload();

  // A denied text in a path that is not checked as a file stops the run before ffprobe starts.
  Result<MediaInfo> denied = probe("Color=red/film.mkv");
  ASSERT_FALSE(denied.ok());
  // The path has "Color=" and the message names the pattern 'color=', so upper and lower case make
  // no difference to the match.
  EXPECT_EQ(denied.error(), AppError::ffmpeg("Denied FFmpeg argument pattern 'color=' in arg[6]"));

  // A file that is not media.
  const auto text = file("notes.txt");
  write_file(text, "not a media file\n");
  Result<MediaInfo> garbage = probe(text);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().kind(), ErrorKind::Ffmpeg);
}

TEST_F(ProbeReal, AnAnswerOverItsLimitFailsAsTooLargeNotAsBrokenJson) {
  // A 300 KB comment tag, and a limit below it (the program's own lies at tens of megabytes).
  const auto metadata = file("tag.ffmetadata");
  // The tag is 300000 bytes long, which lies between the two limits tried below, 262144 and
  // 524288.
  write_file(metadata, ";FFMETADATA1\ncomment=" + std::string(300 * 1000, 'x') + "\n");
  const auto tagged = file("tagged.mka");
  // "-map 0" takes the streams from the audio input, while "-map_metadata 1" takes the global tags
  // from the metadata file.
  ASSERT_TRUE(make_media(concat({audio_input(),
                                 {"-i", metadata.string(), "-map_metadata", "1", "-map", "0",
                                  "-c:a", "flac", tagged.string()}})));
  RunOptions options;
  // 256 * 1024 is 262144, the number that the error message must show.
  options.whole_stdout_limit = 256 * 1024;
  Result<MediaInfo> over = wait(pool_, probe_media(*runner_, tagged.string(), options));
  ASSERT_FALSE(over.ok());
  // Output cut off at the limit would be incomplete JSON. The error has to name the size, so that
  // it is not mistaken for a broken answer from ffprobe.
  EXPECT_EQ(over.error(), AppError::ffmpeg("ffprobe answer too large (more than 262144 bytes)"));

  // Only the limit changes between the two probes, so the first failure is due to the size and not
  // to the file.
  options.whole_stdout_limit = 512 * 1024;
  Result<MediaInfo> within = wait(pool_, probe_media(*runner_, tagged.string(), options));
  ASSERT_TRUE(within.ok()) << app_error_message(within.error());
  EXPECT_EQ(within->audio->codec, "flac");
  // The fixture's probe passes no options, so this shows that the default limit also has room for
  // the tag.
  ASSERT_TRUE(probe(tagged).ok());
}

TEST_F(ProbeReal, ParsesWhatTheRunnerHandsBack) {
  // The runner's output is ffprobe's JSON followed by a line feed and its (empty) stderr.
  const auto out = file("a.mka");
  ASSERT_TRUE(make_media(concat({audio_input(), {"-c:a", "flac", out.string()}})));
  Result<std::string> raw = run("ffprobe", {"-v", "quiet", "-print_format", "json", "-show_format",
                                            "-show_streams", out.string()});
  ASSERT_TRUE(raw.ok());
  // The parser is given this text as it is, so it has to accept the line feed after the closing
  // brace.
  EXPECT_EQ(raw->back(), '\n');
  Result<MediaInfo> parsed = parse_ffprobe_output(out.string(), *raw);
  ASSERT_TRUE(parsed.ok());
  // Compares the whole record, so a field that probe fills differently from the parser would show
  // up here.
  EXPECT_EQ(parsed.value(), probe(out).value());
}

}  // namespace
}  // namespace qdrc::test
