// Jobs on films shaped the way a person's library holds them, processed by the real queue with
// the real tools; each output is checked as its user would check it with ffprobe and ffmpeg.
#include <gmock/gmock.h>

#include "library_media.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 20;

class LibraryShapesTest : public test::QueueFixture {
 protected:
  // Runs one job of `input` and returns its output, failing the test when it did not complete.
  fs::path processed(const fs::path& input, std::optional<std::uint64_t> stream = std::nullopt) {
    JobRecord job = enqueue(input, "balanced", stream);
    EXPECT_TRUE(run_all().ok());
    const JobRecord done = record(job.job_id);
    EXPECT_EQ(done.status, JobStatus::Completed) << input << ": " << done.error.value_or("");
    EXPECT_EQ(done.message, "Completed") << input;
    EXPECT_TRUE(test::partial_files(dir.path()).empty());
    return job.settings.output_path;
  }

  // What every output must show whatever its shape: it plays cleanly, lasts as long as its
  // source, its audio starts where the source's did (within one audio frame), lies beside
  // the picture in the file, and is normalised.
  void expect_playable_like(const fs::path& source, const fs::path& output, double audio_frame) {
    SCOPED_TRACE(output.string());
    EXPECT_EQ(test::decode_errors(output), "");
    const auto in = test::probe_all(source);
    const auto out = test::probe_all(output);
    EXPECT_NEAR(test::format_seconds(out, "duration"), test::format_seconds(in, "duration"), 0.1);
    const test::PacketLayout before = test::packet_layout(source);
    const test::PacketLayout after = test::packet_layout(output);
    EXPECT_NEAR(test::audio_lead(after), test::audio_lead(before), audio_frame);
    ASSERT_TRUE(after.video_before_audio.has_value());
    EXPECT_LE(*after.video_before_audio, 1.0);
    EXPECT_NEAR(test::measure_lufs(output), -23.0, 0.5);
    EXPECT_LE(test::measure_true_peak(output), -1.9);
  }
};

TEST_F(LibraryShapesTest, ACoverBeforeTheFilmKeepsTheFilmAndTheCover) {
  const fs::path input = dir / "cover first.mp4";
  test::make_cover_first_mp4(dir.path(), input, kSeconds);
  const auto source = test::probe_all(input);
  ASSERT_EQ(test::disposition_of(source["streams"][0], "attached_pic"), 1);
  ASSERT_EQ(source["streams"][1]["codec_name"], "h264");

  const fs::path output = processed(input);
  const auto out = test::probe_all(output);
  const auto videos = test::streams_of(out, "video");
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[0]["codec_name"], "h264");
  EXPECT_EQ(videos[0]["width"], 160);
  EXPECT_EQ(test::disposition_of(videos[0], "attached_pic"), 0);
  EXPECT_EQ(videos[1]["codec_name"], "mjpeg");
  EXPECT_EQ(test::disposition_of(videos[1], "attached_pic"), 1);
  const auto audio = test::streams_of(out, "audio");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(test::tag_of(audio[0], "language"), "ger");
  // ALAC frames are 4096 samples long.
  expect_playable_like(input, output, 4096.0 / 48000);
}

TEST_F(LibraryShapesTest, AnM4aKeepsItsCover) {
  const fs::path input = dir / "song.m4a";
  test::make_cover_m4a(dir.path(), input, kSeconds);
  const fs::path output = processed(input);
  const auto out = test::probe_all(output);
  const auto videos = test::streams_of(out, "video");
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0]["codec_name"], "mjpeg");
  EXPECT_EQ(test::disposition_of(videos[0], "attached_pic"), 1);
  EXPECT_EQ(test::decode_errors(output), "");
  EXPECT_NEAR(test::measure_lufs(output), -23.0, 0.5);
}

// A Matroska cover (an image attachment) stays one in the output: an attachment of the same
// picture, type and name, which the demuxer again presents as an attached picture after the
// film, never as a second picture of the film.
TEST_F(LibraryShapesTest, MatroskaOutputsKeepTheirCoverAsAnAttachment) {
  struct Case {
    const char* input;
    fs::path picture;
    const char* codec;
    const char* mimetype;
    const char* name;
    bool film;
  };
  const Case cases[] = {
      {"jpeg cover.mkv", test::make_cover(dir.path()), "mjpeg", "image/jpeg", "poster.jpg", true},
      {"png cover.mkv", test::make_png_cover(dir.path()), "png", "image/png", "Back Cover.png",
       true},
      {"song.mka", dir / "cover.jpg", "mjpeg", "image/jpeg", "front.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const fs::path input = dir / c.input;
    test::make_cover_matroska(input, c.picture, c.mimetype, c.name, c.film, kSeconds);
    const fs::path output = processed(input);
    ASSERT_TRUE(fs::exists(output));
    const auto out = test::probe_all(output);
    const auto videos = test::streams_of(out, "video");
    ASSERT_EQ(videos.size(), c.film ? 2u : 1u);
    const auto& cover = videos.back();
    EXPECT_EQ(cover["codec_name"], c.codec);
    EXPECT_EQ(test::disposition_of(cover, "attached_pic"), 1);
    EXPECT_EQ(test::tag_of(cover, "mimetype"), c.mimetype);
    EXPECT_EQ(test::tag_of(cover, "filename"), c.name);
    EXPECT_EQ(test::stream_bytes(output, cover["index"].get<int>(), dir / "cover.out"),
              test::read_file(c.picture));
    if (c.film) {
      EXPECT_EQ(videos[0]["codec_name"], "h264");
      EXPECT_EQ(test::disposition_of(videos[0], "attached_pic"), 0);
      EXPECT_EQ(test::stream_bytes(output, videos[0]["index"].get<int>(), dir / "film.out"),
                test::stream_bytes(input, 0, dir / "film.in"));
    }
    EXPECT_EQ(test::streams_of(out, "attachment").size(), 0u);
    EXPECT_EQ(test::decode_errors(output), "");
    EXPECT_NEAR(test::measure_lufs(output), -23.0, 0.5);
  }
  // The pictures went with their runs.
  EXPECT_TRUE(!fs::exists(data_dir() / "covers") || fs::is_empty(data_dir() / "covers"));
}

// Broadcast recordings: the output's audio must lie beside its picture in the file (an MPEG-TS
// reader gives up on a stream it does not meet early) and start where the source's did.
TEST_F(LibraryShapesTest, TransportStreamsCompleteInterleavedAndInSync) {
  const fs::path plain = dir / "plain.ts";
  const fs::path dvb = dir / "recording.ts";
  test::make_plain_ts(plain, kSeconds);
  test::make_dvb_ts(dir.path(), dvb, kSeconds);
  const auto recorded = test::probe_all(dvb);
  ASSERT_NEAR(std::stod(recorded["format"]["start_time"].get<std::string>()), 1001.4, 0.01);
  ASSERT_NEAR(test::audio_lead(test::packet_layout(dvb)), 0.3, 0.05);

  for (const fs::path& input : {plain, dvb}) {
    const fs::path output = processed(input);
    const auto out = test::probe_all(output);
    const auto audio = test::streams_of(out, "audio");
    ASSERT_EQ(audio.size(), 1u) << output;
    // Seen by ffprobe's ordinary look at the file's beginning, as players see it.
    EXPECT_EQ(audio[0]["channels"], input == dvb ? 6 : 2) << output;
    EXPECT_EQ(test::streams_of(out, "video").size(), 1u) << output;
    // AC-3 frames are 1536 samples long.
    expect_playable_like(input, output, 1536.0 / 48000);
  }
  EXPECT_EQ(test::tag_of(
                test::streams_of(test::probe_all(dir / "recording.quillbrook-drc.ts"), "audio")[0],
                "language"),
            "deu");
}

// An encode laid out as FFmpeg's default would lay it out (the audio some 10 s of picture in),
// for the output check: the file plays, so it must be kept. The encode's graph reads the file's
// own track here through the DRC graph (which the job runs in a process of its own, before the
// encode's pipe, "[1:0]"), the pipe left unread: audio held back by the graph's look-ahead while
// the same input's picture runs on is what lays it deep. The encode starts before the DRC graph's
// process, whose "-af" (not the decode stage's resampler) it waits for.
constexpr const char* kDefaultInterleaveFfmpeg =
    "drc=\"$(dirname \"$0\")/drc-graph\"; n=$#; i=0; previous=\n"
    "for a do\n"
    "  i=$((i + 1))\n"
    "  [ $i -eq 1 ] && set --\n"
    "  [ $i -eq $n ] && set -- \"$@\" -max_interleave_delta 10000000\n"
    "  case \"$previous $a\" in '-af aresample='*) ;; '-af '*)\n"
    "    printf '%s' \"$a\" > \"$drc.new.$$\" && mv \"$drc.new.$$\" \"$drc\";;\n"
    "  esac\n"
    "  case \"$a\" in '[1:0]'*)\n"
    "    while [ ! -s \"$drc\" ]; do sleep 0.05; done\n"
    "    a=\"[0:a:0]$(cat \"$drc\")[drc];[drc]${a#'[1:0]'}\";;\n"
    "  esac\n"
    "  previous=$a\n"
    "  set -- \"$@\" \"$a\"\n"
    "done\n"
    "exec \"$REAL\" \"$@\"";

TEST_F(LibraryShapesTest, TheOutputCheckReadsAudioThatLiesDeepInTheFile) {
  use_ffmpeg(kDefaultInterleaveFfmpeg);
  const fs::path input = dir / "plain.ts";
  test::make_plain_ts(input, kSeconds);
  const fs::path output = processed(input);
  ASSERT_TRUE(fs::exists(output));
  // ffprobe's ordinary look does not reach the first audio packet ...
  const test::PacketLayout layout = test::packet_layout(output);
  ASSERT_TRUE(layout.video_before_audio.has_value());
  EXPECT_GT(*layout.video_before_audio, 5.0);
  EXPECT_EQ(test::streams_of(test::probe_all(output), "audio").at(0)["channels"], 0);
  // ... yet the sound is all there.
  EXPECT_EQ(test::decode_errors(output), "");
  EXPECT_NEAR(test::measure_lufs(output), -23.0, 0.5);
}

// An encode that loses the picture (as one that copied only a cover did) is refused, and its
// partial file goes.
TEST_F(LibraryShapesTest, AnOutputWithoutTheFilmsPictureIsNeverCompleted) {
  use_ffmpeg(
      "n=$#; i=0\n"
      "for a do\n"
      "  i=$((i + 1))\n"
      "  [ $i -eq 1 ] && set --\n"
      "  [ $i -eq $n ] && set -- \"$@\" -vn\n"
      "  set -- \"$@\" \"$a\"\n"
      "done\n"
      "exec \"$REAL\" \"$@\"");
  const fs::path input = dir / "cover first.mp4";
  test::make_cover_first_mp4(dir.path(), input, kSeconds);
  JobRecord job = enqueue(input);
  EXPECT_TRUE(run_all().ok());
  const JobRecord done = record(job.job_id);
  EXPECT_EQ(done.status, JobStatus::Failed);
  EXPECT_EQ(done.error.value_or(""), "Job error: The encoded file has lost the picture");
  EXPECT_FALSE(fs::exists(job.settings.output_path));
  EXPECT_TRUE(test::partial_files(dir.path()).empty());
}

TEST_F(LibraryShapesTest, AMatroskaFilmKeepsTrackTagsDispositionsAndSubtitleFonts) {
  const fs::path input = dir / "library.mkv";
  test::make_library_mkv(dir.path(), input, kSeconds);
  const fs::path output = processed(input);
  const auto out = test::probe_all(output);

  const auto audio = test::streams_of(out, "audio");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0]["channels"], 6);
  EXPECT_EQ(test::tag_of(audio[0], "language"), "ger");
  EXPECT_EQ(test::tag_of(audio[0], "title"), "Deutsch 5.1");
  EXPECT_EQ(test::disposition_of(audio[0], "default"), 1);
  EXPECT_EQ(test::disposition_of(audio[0], "original"), 1);

  const auto subtitles = test::streams_of(out, "subtitle");
  ASSERT_EQ(subtitles.size(), 2u);
  EXPECT_EQ(test::tag_of(subtitles[0], "language"), "eng");
  EXPECT_EQ(test::disposition_of(subtitles[0], "default"), 1);
  EXPECT_EQ(test::tag_of(subtitles[1], "language"), "ger");
  EXPECT_EQ(test::tag_of(subtitles[1], "title"), "Deutsch");
  EXPECT_EQ(test::disposition_of(subtitles[1], "forced"), 1);

  const auto attachments = test::streams_of(out, "attachment");
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(test::tag_of(attachments[0], "filename"), "Quillface.ttf");
  EXPECT_EQ(test::tag_of(attachments[0], "mimetype"), "font/ttf");
  EXPECT_EQ(test::read_file(dir / "quillface.ttf"), [&] {
    const fs::path dumped = dir / "dumped";
    fs::create_directories(dumped);
    test::run_command({"sh", "-c",
                       "cd '" + dumped.string() + "' && '" + test::real_tool("ffmpeg") +
                           "' -nostdin -v error -dump_attachment:t:0 '' -i '" + output.string() +
                           "' 2>/dev/null; true"});
    return test::read_file(dumped / "Quillface.ttf");
  }());

  ASSERT_EQ(out["chapters"].size(), 2u);
  EXPECT_EQ(out["chapters"][1]["tags"]["title"], "Two");
  // FLAC frames of FFmpeg's encoder are 4608 samples long.
  expect_playable_like(input, output, 4608.0 / 48000);
}

TEST_F(LibraryShapesTest, TheChosenSecondTrackBringsItsOwnTags) {
  const fs::path input = dir / "library.mkv";
  test::make_library_mkv(dir.path(), input, kSeconds);
  const fs::path output = processed(input, 2);
  const auto audio = test::streams_of(test::probe_all(output), "audio");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0]["channels"], 1);
  EXPECT_EQ(test::tag_of(audio[0], "language"), "eng");
  EXPECT_EQ(test::tag_of(audio[0], "title"), "Commentary");
  EXPECT_EQ(test::disposition_of(audio[0], "comment"), 1);
  EXPECT_EQ(test::disposition_of(audio[0], "original"), 0);
}

// A file that flags no track default and puts a commentary first: the job takes the film's
// own sound, its 5.1.
TEST_F(LibraryShapesTest, WithoutADefaultTrackTheFilmsOwnSoundIsTakenOverTheCommentary) {
  const fs::path input = dir / "commentary first.mkv";
  test::make_commentary_first_mkv(input, kSeconds);
  const auto source = test::streams_of(test::probe_all(input), "audio");
  ASSERT_EQ(source.size(), 2u);
  ASSERT_EQ(test::disposition_of(source[0], "comment"), 1);
  ASSERT_EQ(test::disposition_of(source[0], "default") + test::disposition_of(source[1], "default"),
            0);

  const fs::path output = processed(input);
  const auto audio = test::streams_of(test::probe_all(output), "audio");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0]["channels"], 6);
  EXPECT_EQ(test::tag_of(audio[0], "title"), "");
  EXPECT_EQ(test::disposition_of(audio[0], "comment"), 0);
  EXPECT_NEAR(test::measure_lufs(output), -23.0, 0.5);
}

}  // namespace
}  // namespace qdrc
