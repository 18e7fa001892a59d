/*
 * Runs generate_previews from end to end and checks what it leaves behind: the names and contents
 * of the clip files, the loudness figures, the error kinds and the tidiness of the folder. Some
 * tests use the real tools from the sidecar folder on generated media and then probe or meter the
 * written clips independently. Others point the runner at a shell script that stands in for ffmpeg
 * and logs one line per run, so that the number of tool runs can be counted. The fixture supplies
 * the thread pool, the real runner and a temporary folder, and its generate helper blocks until
 * the coroutine has answered.
 */
#include <algorithm>
#include <cmath>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analysis_fixture.hpp"
#include "cover_media.hpp"
#include "media/probe.hpp"
#include "preview/preview.hpp"
#include "preview/preview_folders.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

// The order of a directory iteration is unspecified, so the names are sorted before tests compare
// them with a literal list. Files, subfolders and hidden entries are all listed, but not what lies
// inside a subfolder. An equality check on the result therefore also catches a leftover temporary
// file or call folder.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// std::stod throws when the probe printed nothing numeric, so a missing or unreadable clip fails
// the test instead of counting as zero seconds.
double probed_duration(const fs::path& file) {
  return std::stod(test::probe_entry(file, "format=duration"));
}

// The three figures after the start are the same for each segment, so the tests here differ only
// in the kind, which names the files, and the start.
PreviewSegment segment_at(SegmentKind kind, double start) {
  return {kind, start, -30.0, -10.0, -35.0};
}

// One channel and the balanced preset, with everything else left at its default. Tests whose
// source has another channel count build their own options and call generate_previews directly.
FilterOptions mono_options() {
  FilterOptions options;
  options.channels = 1;
  options.preset = Preset::Balanced;
  return options;
}

// Declared ahead because tests above the definition already use it.
void write_preview_fake(const fs::path& dir, const std::string& target_offset);

// GoogleTest builds a new fixture object for each test, so no clip, runner or pool is shared
// between tests. Members are destroyed in reverse order of declaration, so the pool outlives both
// the runner and the temporary folder.
class PreviewRealTest : public ::testing::Test {
 protected:
  // The runner is a parameter, not taken from the fixture, so that a test can pass one that starts
  // the fake tool. The stream number counts over all streams of the file, not only the audio ones:
  // with the picture at 0, the sound is 1.
  Result<std::vector<PreviewClip>> generate(FfmpegRunner& on, const fs::path& input,
                                            std::vector<PreviewSegment> segments,
                                            std::optional<VideoStreamInfo> video,
                                            std::uint64_t stream, const fs::path& folder,
                                            bool audio_only, bool predict) {
    return test::wait_for(pool,
                          generate_previews(on, input.string(), std::move(segments), video, stream,
                                            mono_options(), folder, audio_only, predict));
  }

  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = new_ffmpeg_runner(nullptr, test::sidecar_dir());
  test::TempDir data;
};

// Covers the audio-only path with both meter readings and the prediction, on two segments of
// different kinds.
TEST_F(PreviewRealTest, AudioOnlyClipsWithLoudnessAndPrediction) {
  ASSERT_FALSE(test::long_media().empty());
  const auto folder = data / "previews";
  auto clips = generate(*runner, test::long_media(),
                        {segment_at(SegmentKind::Quiet, 30.0), segment_at(SegmentKind::Loud, 60.0)},
                        std::nullopt, 0, folder, true, true);
  ASSERT_TRUE(clips) << app_error_message(clips.error());
  ASSERT_EQ(clips->size(), 2u);
  // Two files for each kind, unprocessed and processed. As the whole listing is compared, a
  // temporary file left in the folder would fail this too.
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"preview_loud_orig.m4a", "preview_loud_proc.m4a",
                                      "preview_quiet_orig.m4a", "preview_quiet_proc.m4a"}));

  // Matched to the clips by position, so this also checks that the answer keeps the order of the
  // segments. The size check above keeps the index within the two rows.
  const struct {
    const char* kind;
    double start;
  } expected[] = {{"quiet", 30.0}, {"loud", 60.0}};
  for (std::size_t i = 0; i < clips->size(); ++i) {
    const PreviewClip& clip = (*clips)[i];
    SCOPED_TRACE(clip.segment_kind);
    EXPECT_EQ(clip.segment_kind, expected[i].kind);
    EXPECT_EQ(clip.start_secs, expected[i].start);
    EXPECT_EQ(clip.original_path,
              (folder / ("preview_" + clip.segment_kind + "_orig.m4a")).string());
    EXPECT_EQ(clip.processed_path,
              (folder / ("preview_" + clip.segment_kind + "_proc.m4a")).string());
    for (const auto& path : {clip.original_path, clip.processed_path}) {
      // AAC is stored in whole frames of 1024 samples, so a clip seldom lasts exactly 20 s; the
      // margin of 0.3 s absorbs that.
      EXPECT_NEAR(probed_duration(path), 20.0, 0.3) << path;
      EXPECT_EQ(test::probe_entry(path, "stream=codec_name"), "aac") << path;
      // The options describe one channel, yet the clips have two: the channel count of the clip
      // does not follow that of the source.
      EXPECT_EQ(test::probe_entry(path, "stream=channels"), "2") << path;
    }
    // The lines below dereference these optionals, so an absent reading has to end the test here.
    ASSERT_TRUE(clip.original_loudness);
    ASSERT_TRUE(clip.processed_loudness);
    // The reported figure is compared with a separate measurement of the file on disk, which shows
    // that it belongs to the finished clip and not to the source.
    EXPECT_NEAR(clip.original_loudness->integrated_lufs, test::measure_lufs(clip.original_path),
                0.2);
    EXPECT_NEAR(clip.processed_loudness->integrated_lufs, test::measure_lufs(clip.processed_path),
                0.2);
    EXPECT_TRUE(std::isfinite(clip.processed_loudness->short_term_lufs));
    ASSERT_TRUE(clip.predicted_loudness_lufs);
    EXPECT_TRUE(std::isfinite(*clip.predicted_loudness_lufs));
  }
  // The bursts are far above the faint noise before processing, and the DRC graph lifts the
  // faint stretch.
  EXPECT_GT((*clips)[1].original_loudness->integrated_lufs,
            (*clips)[0].original_loudness->integrated_lufs + 30.0);
  EXPECT_GT((*clips)[0].processed_loudness->integrated_lufs,
            (*clips)[0].original_loudness->integrated_lufs);
}

// Covers the path with video, where the clips are Matroska files and no prediction is asked for.
TEST_F(PreviewRealTest, ClipsWithVideo) {
  ASSERT_FALSE(test::video_media().empty());
  VideoStreamInfo video;
  video.codec = "mpeg4";
  video.index = 0;
  auto clips = generate(*runner, test::video_media(), {segment_at(SegmentKind::Typical, 10.0)},
                        video, 1, data.path(), false, false);
  ASSERT_TRUE(clips) << app_error_message(clips.error());
  ASSERT_EQ(clips->size(), 1u);
  const PreviewClip& clip = clips->front();
  EXPECT_EQ(clip.original_path, (data / "preview_typical_orig.mkv").string());
  EXPECT_EQ(clip.processed_path, (data / "preview_typical_proc.mkv").string());
  // Both carry the sound as AAC, which the page's player decodes whatever the source's codec.
  EXPECT_EQ(test::probe_entry(clip.original_path, "stream=codec_name"), "mpeg4\naac");
  // The probe prints one line for each stream, so this text checks three things at once: there are
  // exactly two streams, the picture comes first, and the sound is AAC.
  EXPECT_EQ(test::probe_entry(clip.processed_path, "stream=codec_name"), "mpeg4\naac");
  EXPECT_NEAR(probed_duration(clip.original_path), 20.0, 1.0);
  EXPECT_NEAR(probed_duration(clip.processed_path), 20.0, 1.0);
  EXPECT_TRUE(clip.original_loudness);
  EXPECT_TRUE(clip.processed_loudness);
  // The last argument of the call was false, so the optional stays empty; a value here would mean
  // an unwanted run.
  EXPECT_FALSE(clip.predicted_loudness_lufs);
  // The clips go straight into the fixture's folder, which was empty before, so these two names
  // are all that the call may leave there.
  EXPECT_EQ(names_in(data.path()),
            (std::vector<std::string>{"preview_typical_orig.mkv", "preview_typical_proc.mkv"}));
}

// An MP4 whose cover comes first, as other writers lay it out: both clips show the film's
// picture, never the cover, and their sound starts with the clip (a cover stamped at the file's
// start once put the seek point's 20 seconds of silence before it).
TEST_F(PreviewRealTest, ClipsWithVideoShowTheFilmWhenTheCoverComesFirst) {
  const fs::path input = data / "cover first.mp4";
  test::make_cover_first_mp4(data.path(), input, 42.0);
  // Checks the premise: the cover is video stream 0 and the film comes after it. If the film came
  // first, a call that simply took the first picture would pass as well.
  ASSERT_EQ(test::probe_entry(input, "stream=codec_name", "v"), "mjpeg\nh264");
  VideoStreamInfo film;
  film.codec = "h264";
  film.width = 160;
  film.height = 90;
  // The cover occupies index 0, so the film is stream 1 and the sound, passed to the call below,
  // is stream 2.
  film.index = 1;
  auto clips = generate(*runner, input, {segment_at(SegmentKind::Loud, 20.0)}, film, 2,
                        data / "previews", false, false);
  ASSERT_TRUE(clips) << app_error_message(clips.error());
  ASSERT_EQ(clips->size(), 1u);
  for (const std::string& clip : {clips->front().original_path, clips->front().processed_path}) {
    SCOPED_TRACE(clip);
    EXPECT_EQ(test::probe_entry(clip, "stream=codec_name"), "h264\naac");
    EXPECT_EQ(test::probe_entry(clip, "stream=width,height", "v"), "160\n90");
    // A single "0" means one video stream that is not marked as an attached picture. A cover
    // carried along as a second stream would add a line.
    EXPECT_EQ(test::probe_entry(clip, "stream_disposition=attached_pic", "v"), "0");
    // Duration alone would not show sound that begins late, so the start time of the audio stream
    // is checked separately.
    EXPECT_LT(std::stod(test::probe_entry(clip, "stream=start_time", "a")), 0.1);
    EXPECT_NEAR(probed_duration(clip), 20.0, 1.0);
  }
}

// The usual layout of AC-3 in Matroska: the clips fold it to AAC stereo (AAC of 5.1(side) reads
// back as "unknown", which could not be measured, and the page's player plays stereo), and the
// figures are the clips' own meter readings.
TEST_F(PreviewRealTest, ClipsWithVideoOfASideSurroundSourceAreMeasured) {
  const fs::path input = data / "side.mkv";
  // The 21 s source is a little longer than the 20 s clip cut from its start, and the picture is
  // tiny and slow to keep the encoding short. Each of the six channels is the same noise at its
  // own weight, so none of them is silent.
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=2:duration=21", "-f", "lavfi", "-i",
       "anoisesrc=c=pink:r=48000:a=0.1:d=21,pan=5.1(side)|FL=c0|FR=0.8*c0|FC=0.9*c0|LFE=0.3*c0|"
       "SL=0.5*c0|SR=0.4*c0",
       "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "ac3", "-b:a", "448k",
       input.string()}));
  // The options must describe the six-channel source, so mono_options and the generate helper do
  // not fit here.
  FilterOptions options;
  options.preset = Preset::Balanced;
  options.channels = 6;
  options.channel_layout = "5.1(side)";
  VideoStreamInfo video;
  video.codec = "mpeg4";
  video.index = 0;
  auto clips = test::wait_for(
      pool, generate_previews(*runner, input.string(), {segment_at(SegmentKind::Typical, 0.0)},
                              video, 1, options, data / "previews", false, false));
  ASSERT_TRUE(clips) << app_error_message(clips.error());
  ASSERT_EQ(clips->size(), 1u);
  const PreviewClip& clip = clips->front();
  // The source is 5.1(side), so "stereo" on both clips shows that the unprocessed one is folded
  // down too, not only the one that went through the graph.
  EXPECT_EQ(test::probe_entry(clip.original_path, "stream=channel_layout", "a"), "stereo");
  EXPECT_EQ(test::probe_entry(clip.processed_path, "stream=channel_layout", "a"), "stereo");
  EXPECT_EQ(test::probe_entry(clip.processed_path, "stream=codec_name"), "mpeg4\naac");
  ASSERT_TRUE(clip.original_loudness);
  ASSERT_TRUE(clip.processed_loudness);
  EXPECT_NEAR(clip.original_loudness->integrated_lufs, test::measure_lufs(clip.original_path), 0.2);
  EXPECT_NEAR(clip.processed_loudness->integrated_lufs, test::measure_lufs(clip.processed_path),
              0.2);
}

// A film with a chapter list running past the clip, and one with an attached file: each clip is
// as long as itself and holds only its own streams.
TEST_F(PreviewRealTest, ClipsCarryNoChaptersDataOrAttachments) {
  const fs::path chapters = data / "chapters.ffmeta";
  // Times are in thousandths of a second: the first chapter covers 0 to 20 s and the second 20 to
  // 100 s. The clip covers 20 to 40 s, so a second chapter carried over would run well past its
  // end and make the file look longer than its sound.
  test::write_file(chapters,
                   ";FFMETADATA1\ntitle=Film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=20000\n"
                   "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=20000\nEND=100000\ntitle=Two\n");
  const fs::path with_chapters = data / "chapters.mkv";
  // The chapter file is the third input, hence the 2 in both map options. With "-g 1" each picture
  // is a key frame, so a cut at 20 s need not move to an earlier or later one, which the tight
  // limit of 0.1 s below depends on.
  ASSERT_TRUE(test::make_media({"-f",
                                "lavfi",
                                "-i",
                                "testsrc=size=64x48:rate=5:duration=45",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=300:duration=45",
                                "-i",
                                chapters.string(),
                                "-map",
                                "0:v",
                                "-map",
                                "1:a",
                                "-map_chapters",
                                "2",
                                "-map_metadata",
                                "2",
                                "-c:v",
                                "mpeg4",
                                "-g",
                                "1",
                                "-c:a",
                                "flac",
                                with_chapters.string()}));
  const fs::path note = data / "note.txt";
  test::write_file(note, "liner notes");
  const fs::path with_attachment = data / "attachment.mkv";
  // Copies all streams of the first file and adds the note as an attachment. Matroska needs a MIME
  // type for an attachment, so it is given explicitly.
  ASSERT_TRUE(test::make_media({"-i", with_chapters.string(), "-map", "0", "-c", "copy", "-attach",
                                note.string(), "-metadata:s:t", "mimetype=text/plain",
                                with_attachment.string()}));
  VideoStreamInfo video;
  video.codec = "mpeg4";
  video.index = 0;
  // Two inputs with and without picture make four calls. The video description is passed in all of
  // them, so the audio-only ones also show that it is ignored there.
  for (const fs::path& input : {with_chapters, with_attachment}) {
    for (const bool audio_only : {true, false}) {
      SCOPED_TRACE(input.filename().string() + (audio_only ? " audio only" : " with video"));
      // The file names depend on the kind and the mode but not on the input, so a new folder for
      // each call keeps one input's clips from being taken for the other's.
      test::TempDir out;
      auto clips = generate(*runner, input, {segment_at(SegmentKind::Loud, 20.0)}, video, 1,
                            out.path(), audio_only, false);
      ASSERT_TRUE(clips) << app_error_message(clips.error());
      for (const auto& path : {clips->at(0).original_path, clips->at(0).processed_path}) {
        SCOPED_TRACE(path);
        EXPECT_NEAR(probed_duration(path), 20.0, 0.1);
        // An attachment or data stream would add a line of its own to this list.
        EXPECT_EQ(test::probe_entry(path, "stream=codec_type"),
                  audio_only ? "audio" : "video\naudio");
        EXPECT_EQ(test::probe_entry(path, "chapter=id"), "");
      }
    }
  }
}

// A phone video: its display matrix turns the picture; the clips with video keep it.
TEST_F(PreviewRealTest, ClipsWithVideoKeepTheSourcesRotation) {
  const fs::path plain = data / "plain.mp4";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=21", "-f",
                                "lavfi", "-i", "sine=frequency=300:duration=21", "-c:v", "mpeg4",
                                "-c:a", "aac", plain.string()}));
  const fs::path phone = data / "phone.mp4";
  // Only the container's rotation changes; the streams are copied, so the coded picture stays
  // 64x48 and unturned.
  ASSERT_TRUE(test::make_media(
      {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=-90", phone.string()}));
  // Makes sure the source really carries the rotation; without it the test would have nothing to
  // preserve.
  ASSERT_EQ(test::probe_entry(phone, "stream_side_data=rotation", "v"), "-90");
  // The video description comes from a real probe here, not from hand-filled fields, because the
  // rotation has to reach generate_previews inside it.
  auto media = test::wait_for(pool, probe_media(*runner, phone.string()));
  ASSERT_TRUE(media) << app_error_message(media.error());
  ASSERT_TRUE(media->video && media->video->rotation);
  auto clips = test::wait_for(
      pool, generate_previews(*runner, phone.string(), {segment_at(SegmentKind::Typical, 0.0)},
                              media->video, 1, mono_options(), data / "previews", false, false));
  ASSERT_TRUE(clips) << app_error_message(clips.error());
  for (const auto& path : {clips->at(0).original_path, clips->at(0).processed_path}) {
    SCOPED_TRACE(path);
    // The same -90 as in the source, on both clips: neither lost nor applied a second time.
    EXPECT_EQ(test::probe_entry(path, "stream_side_data=rotation", "v"), "-90");
    EXPECT_NEAR(probed_duration(path), 20.0, 0.5);
  }
  EXPECT_TRUE(clips->at(0).original_loudness);
  EXPECT_TRUE(clips->at(0).processed_loudness);
}

// Two kinds with one start: the scene is cut, measured and predicted once, and both kinds get
// the same files and figures.
TEST_F(PreviewRealTest, ASharedStartIsComputedOnce) {
  test::TempDir tools;
  write_preview_fake(tools.path(), "0.5");
  auto fake = new_ffmpeg_runner(nullptr, tools.path());
  // The input need not exist, because the fake only looks at its arguments. The starts are 66, 66
  // and 10, so three segments make two scenes.
  auto clips =
      generate(*fake, "/films/a.mkv",
               {segment_at(SegmentKind::Loud, 66.0), segment_at(SegmentKind::DialogueMusic, 66.0),
                segment_at(SegmentKind::Quiet, 10.0)},
               std::nullopt, 1, data.path(), true, true);
  ASSERT_TRUE(clips) << app_error_message(clips.error());
  ASSERT_EQ(clips->size(), 3u);
  // Two scenes: two clips, two meter runs and one prediction each.
  EXPECT_EQ(test::read_lines(tools / "runs.log").size(), 10u);
  // Six files although only four clip runs took place: the kind that shares a start still gets
  // files under its own name.
  EXPECT_EQ(names_in(data.path()),
            (std::vector<std::string>{"preview_dialogue_music_orig.m4a",
                                      "preview_dialogue_music_proc.m4a", "preview_loud_orig.m4a",
                                      "preview_loud_proc.m4a", "preview_quiet_orig.m4a",
                                      "preview_quiet_proc.m4a"}));
  EXPECT_EQ((*clips)[1].start_secs, 66.0);
  EXPECT_EQ((*clips)[1].predicted_loudness_lufs, (*clips)[0].predicted_loudness_lufs);
  EXPECT_EQ((*clips)[1].processed_loudness.has_value(), (*clips)[0].processed_loudness.has_value());
}

// The unprocessed clip is written first and succeeds; the processed one then fails and its error
// becomes the answer of the whole call. The finished clip is not taken back.
TEST_F(PreviewRealTest, FailingProcessedRunFailsTheCallAndKeepsTheEarlierClip) {
  ASSERT_FALSE(test::video_media().empty());
  // Stream 0 is the video: copying it into the unprocessed clip works, feeding it to the audio
  // graph does not.
  auto clips = generate(*runner, test::video_media(), {segment_at(SegmentKind::Quiet, 0.0)},
                        std::nullopt, 0, data.path(), false, false);
  ASSERT_FALSE(clips);
  EXPECT_EQ(clips.error().kind(), ErrorKind::Ffmpeg);
  // No half-written clip is left under its temporary name.
  EXPECT_EQ(names_in(data.path()), std::vector<std::string>{"preview_quiet_orig.mkv"});
}

// Neither "a" nor "previews" exists, so the missing parents are created as well. The input does
// not exist either, which shows that an empty list succeeds without reading it.
TEST_F(PreviewRealTest, NoSegmentsStillCreatesTheFolder) {
  const auto folder = data / "a" / "previews";
  auto clips = generate(*runner, "/nowhere.mkv", {}, std::nullopt, 0, folder, true, true);
  ASSERT_TRUE(clips);
  EXPECT_TRUE(clips->empty());
  EXPECT_TRUE(fs::is_directory(folder));
}

// A call folder left by a call that never finished (the program was killed) goes at the next
// call; the clips stay.
TEST_F(PreviewRealTest, ACallFolderLeftBehindIsRemoved) {
  // Two things are planted: a hidden call folder holding a half-written clip, and a finished clip
  // beside it. The call has no segments, so the clean-up does not depend on making new clips.
  const auto folder = data / "previews";
  fs::create_directories(folder / ".call-left0behind");
  test::write_file(folder / ".call-left0behind" / "preview_quiet_orig.partial.m4a", "half");
  test::write_file(folder / "preview_quiet_orig.m4a", "clip");
  auto clips = generate(*runner, "/nowhere.mkv", {}, std::nullopt, 0, folder, true, false);
  ASSERT_TRUE(clips);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"preview_quiet_orig.m4a"});
}

// A regular file stands where the parent folder would have to be, so the directory cannot be
// created. The kind is Io, which tells this apart from a failed tool run.
TEST_F(PreviewRealTest, FolderThatCannotBeCreatedFailsWithIo) {
  test::write_file(data / "file", "x");
  auto clips = generate(*runner, "/nowhere.mkv", {segment_at(SegmentKind::Quiet, 0.0)},
                        std::nullopt, 0, data / "file" / "previews", true, false);
  ASSERT_FALSE(clips);
  EXPECT_EQ(clips.error().kind(), ErrorKind::Io);
}

// A newer call into the folder supersedes a running one: the older call's tool runs end at once
// and it answers the superseded error; the newer one makes its clips.
TEST_F(PreviewRealTest, ANewerCallSupersedesARunningOne) {
  test::TempDir tools;
  const auto log = tools / "runs.log";
  // Each run logs its arguments first, so the test can see when the first call's run has begun. A
  // run on first.flac then turns into a 60 s sleep; exec replaces the shell, so the process the
  // runner started is the sleep itself and no child is left when it is killed. The loop leaves the
  // last argument, the output path, in "last". Meter runs print a summary and other runs create an
  // empty output.
  test::write_fake_tool(tools.path(), "ffmpeg",
                        "printf '%s\\n' \"$*\" >> '" + log.string() +
                            "'\n"
                            "case \"$*\" in *first.flac*) exec sleep 60;; esac\n"
                            "for last; do :; done\n"
                            "case \"$*\" in\n"
                            "  *ebur128*) printf 'Summary:\\n  I:  -20.0 LUFS\\n' >&2;;\n"
                            "  *) : > \"$last\";;\n"
                            "esac\n");
  auto slow = new_ffmpeg_runner(nullptr, tools.path());
  // Both calls go through this one object; begin_call on the same folder is where the second meets
  // the first.
  PreviewFolders folders;
  const auto folder = data / "previews";
  auto start = [&](const char* input) {
    // The coroutine takes what it needs as parameters and captures nothing. The lambda object is
    // gone once start returns, while the coroutine still runs, and captures would go with it;
    // parameters live in the coroutine's own frame. The input and the folder are therefore passed
    // by value.
    auto task = [](FfmpegRunner& on, PreviewFolders& into, std::string in,
                   fs::path out) -> Task<Result<std::size_t>> {
      std::vector<PreviewSegment> segments = {segment_at(SegmentKind::Quiet, 0.0)};
      // The call is registered before any clip work starts. It uses "out" here, so the move of
      // "out" into generate_previews has to come later.
      auto call = into.begin_call(on, out);
      auto clips =
          co_await generate_previews(on, std::move(in), std::move(segments), std::nullopt, 0,
                                     mono_options(), std::move(out), true, false, std::move(call));
      if (!clips) co_return std::move(clips).error();
      co_return clips->size();
    };
    // The result is wrapped in an optional, which is why the values of the futures are
    // dereferenced below.
    return asio::co_spawn(pool, detail::into_optional(task(*slow, folders, input, folder)),
                          asio::use_future);
  };
  auto first = start("/films/first.flac");
  // The first call's clip runs are under way before the second call comes.
  ASSERT_TRUE(test::eventually(
      [&] {
        return fs::exists(log) && test::read_file(log).find("first.flac") != std::string::npos;
      },
      std::chrono::seconds(30)));
  auto second = start("/films/second.flac");
  // Waits until the older call has answered. Its tool would otherwise sleep for 60 s, so the
  // answer comes from the run being ended, not from it finishing.
  auto superseded = *first.get();
  ASSERT_FALSE(superseded);
  EXPECT_EQ(superseded.error().payload(), kPreviewSupersededText);
  auto answered = *second.get();
  ASSERT_TRUE(answered) << app_error_message(answered.error());
  EXPECT_EQ(*answered, 1u);
  // Only the newer call's clips are there. The listing includes hidden entries, so the older
  // call's working folder must be gone as well.
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"preview_quiet_orig.m4a", "preview_quiet_proc.m4a"}));
  // No killed run is still registered.
  EXPECT_TRUE(slow->child_count() == 0);
}

// A stand-in ffmpeg: clip runs create their output, meter runs report fixed loudness except for
// unprocessed clips, the prediction reports `target_offset`.
void write_preview_fake(const fs::path& dir, const std::string& target_offset) {
  // The branches are tried in order. A run with ebur128 is a meter run: it fails with exit code 1
  // when its input name holds "_orig." and "m4a", and otherwise prints one progress line, the
  // source of the short-term -21.0, and a summary with the integrated -20.0. A run with loudnorm
  // prints the JSON block. What remains is a clip run, which creates an empty file at its last
  // argument. The arguments are logged before all this, so failing runs count too.
  test::write_fake_tool(
      dir, "ffmpeg",
      "printf '%s\\n' \"$*\" >> '" + (dir / "runs.log").string() +
          "'\n"
          "for last; do :; done\n"
          "case \"$*\" in\n"
          "  *ebur128*)\n"
          "    case \"$*\" in *_orig.*m4a*) echo 'meter failed' >&2; exit 1;; esac\n"
          "    printf '[Parsed_ebur128_0] t: 1.0 M: -20.0 S: -21.0 I: -20.0 LUFS LRA: 0.0 LU\\n"
          "[Parsed_ebur128_0] Summary:\\n\\n  Integrated loudness:\\n    I:         -20.0 LUFS\\n' "
          ">&2\n"
          "    exit 0;;\n"
          "  *loudnorm=*)\n"
          "    printf '[Parsed_loudnorm_1]\\n{\\n\\t\"input_i\" : \"-24.50\",\\n\\t\"input_tp\" : "
          "\"-3.00\","
          "\\n\\t\"input_lra\" : \"5.00\",\\n\\t\"input_thresh\" : \"-34.00\",\\n"
          "\\t\"target_offset\" : \"" +
          target_offset +
          "\"\\n}\\n' >&2\n"
          "    exit 0;;\n"
          "  *) : > \"$last\";;\n"
          "esac\n");
}

// A failed meter run or an unreadable prediction must not fail the call: the value is left empty
// and the clip names the part and the reason.
TEST_F(PreviewRealTest, FailedMeasurementsAndPredictionsAreLeftOut) {
  test::TempDir tools;
  // The blanks around the number are deliberate input: the offset must still be read as 1.25.
  write_preview_fake(tools.path(), " 1.25 ");
  auto fake = new_ffmpeg_runner(nullptr, tools.path());
  auto clips = generate(*fake, "/films/a.mkv", {segment_at(SegmentKind::Loud, 40.0)}, std::nullopt,
                        1, data.path(), true, true);
  ASSERT_TRUE(clips) << app_error_message(clips.error());
  const PreviewClip& clip = clips->at(0);
  EXPECT_FALSE(clip.original_loudness);
  ASSERT_TRUE(clip.processed_loudness);
  EXPECT_EQ(clip.processed_loudness->integrated_lufs, -20.0);
  EXPECT_EQ(clip.processed_loudness->short_term_lufs, -21.0);
  EXPECT_EQ(clip.processed_loudness->gain_reduction_db, 0.0);
  ASSERT_TRUE(clip.predicted_loudness_lufs);
  // The fake reports input_i as -24.50 and the offset as 1.25, and -24.50 + 1.25 = -23.25.
  EXPECT_EQ(*clip.predicted_loudness_lufs, -23.25);
  // The answer leaves the value out and says why it is missing.
  const auto answer = nlohmann::json::parse(serialize_preview_clip(clip));
  EXPECT_FALSE(answer.contains("original_loudness"));
  ASSERT_EQ(clip.dropped.size(), 1u);
  EXPECT_EQ(clip.dropped[0].part, "original_loudness");
  EXPECT_NE(clip.dropped[0].reason.find("ffmpeg ended with exit code 1"), std::string::npos)
      << clip.dropped[0].reason;
  // The reason is passed through the JSON library before it is put into the expected text, so that
  // quotes or line breaks in it are escaped.
  EXPECT_EQ(answer["dropped"],
            nlohmann::json::parse(R"([{"part":"original_loudness","reason":)" +
                                  nlohmann::json(clip.dropped[0].reason).dump() + "}]"));
  // Two clip runs, two meter runs and one prediction. The failed meter run is among them, so it
  // was not tried again.
  EXPECT_EQ(test::read_lines(tools / "runs.log").size(), 5u);

  test::TempDir bad_tools;
  // "n/a" is not a number, so this time the prediction run itself succeeds but its output cannot
  // be used.
  write_preview_fake(bad_tools.path(), "n/a");
  auto bad = new_ffmpeg_runner(nullptr, bad_tools.path());
  auto unpredicted = generate(*bad, "/films/a.mkv", {segment_at(SegmentKind::Loud, 40.0)},
                              std::nullopt, 1, data.path(), true, true);
  ASSERT_TRUE(unpredicted);
  EXPECT_FALSE(unpredicted->at(0).predicted_loudness_lufs);
  EXPECT_TRUE(unpredicted->at(0).processed_loudness);
  const auto& dropped = unpredicted->at(0).dropped;
  // The unprocessed clip's meter run fails here as before, so there are two entries, and the
  // checks below fix their order.
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].part, "original_loudness");
  EXPECT_EQ(dropped[1].part, "predicted_loudness_lufs");
  EXPECT_TRUE(dropped[1].reason.ends_with("loudnorm prediction missing values"))
      << dropped[1].reason;
}

TEST_F(PreviewRealTest, NoPredictionRunWithoutTheFlag) {
  test::TempDir tools;
  write_preview_fake(tools.path(), "0.5");
  auto fake = new_ffmpeg_runner(nullptr, tools.path());
  auto clips = generate(*fake, "/films/a.mkv",
                        {segment_at(SegmentKind::Quiet, 0.0), segment_at(SegmentKind::Loud, 40.0)},
                        std::nullopt, 1, data.path(), true, false);
  ASSERT_TRUE(clips);
  const auto runs = test::read_lines(tools / "runs.log");
  // Two segments with two clip runs and two meter runs each make 8; with predictions it would be
  // 10.
  EXPECT_EQ(runs.size(), 8u);
  for (const auto& run : runs) EXPECT_EQ(run.find("loudnorm"), std::string::npos) << run;
  for (const auto& clip : *clips) EXPECT_FALSE(clip.predicted_loudness_lufs);
}

}  // namespace
}  // namespace qdrc
