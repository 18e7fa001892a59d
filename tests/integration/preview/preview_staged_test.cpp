// The processed clips of a recording whose track changes its layout mid-stream, within the clip's
// window: they hear the track through the decode stage, so none comes out empty.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis_fixture.hpp"
#include "audio/presets.hpp"
#include "generated_media.hpp"
#include "media/probe.hpp"
#include "preview/preview.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

// A TS whose AC-3 goes from 2.0 to 5.1 at 15 s of its 40 s.
void make_layout_change(const fs::path& folder, const fs::path& file) {
  // Writes one piece of the recording with the given layout. The output offset shifts its
  // timestamps, so a second piece can continue the clock of the first. The lambda returns nothing
  // because a fatal assertion leaves the enclosing function with a plain return.
  auto part = [&](const fs::path& out, double seconds, const char* layout, double offset) {
    const std::string s = std::to_string(seconds);
    ASSERT_TRUE(test::make_media(test::joined(
        test::joined({"-f", "lavfi", "-i",
                      std::string("anoisesrc=a=0.2:d=") + s + ",aformat=channel_layouts=" + layout,
                      "-f", "lavfi", "-i", test::video_source(seconds)},
                     test::fast_video_codec_args()),
        {"-c:a", "ac3", "-f", "mpegts", "-output_ts_offset", std::to_string(offset),
         out.string()})));
  };
  // The first piece covers 0 to 15 s in stereo; the second lasts 25 s and starts at 15 s, which
  // gives 40 s without a jump in the timestamps.
  part(folder / "part1.ts", 15, "stereo", 0);
  part(folder / "part2.ts", 25, "5.1", 15);
  // An MPEG transport stream is a plain run of packets, so appending the bytes joins the pieces
  // without encoding again and keeps the change of layout inside one track.
  test::write_file(file,
                   test::read_file(folder / "part1.ts") + test::read_file(folder / "part2.ts"));
}

double clip_seconds(const std::string& clip) {
  return std::stod(test::probe_entry(clip, "format=duration"));
}

TEST(PreviewStagedTest, ClipsAcrossAChangeOfLayoutAreWhole) {
  test::TempDir dir;
  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = new_ffmpeg_runner(nullptr, test::sidecar_dir());
  const fs::path input = dir / "change.ts";
  make_layout_change(dir.path(), input);
  auto media = test::wait_for(pool, probe_media(*runner, input.string()));
  ASSERT_TRUE(media) << app_error_message(media.error());
  ASSERT_TRUE(media->audio);
  const AudioStreamInfo stream = *media->audio;
  // The options are built from the probed stream, so they describe the layout the probe reported,
  // while the clip also holds the other one.
  const FilterOptions options =
      build_filter_options(Preset::Balanced, 50, 0, "surround", stream, FilterSwitches{});
  for (const bool audio_only : {true, false}) {
    SCOPED_TRACE(audio_only ? "audio only" : "with the picture");
    const fs::path folder = dir / (audio_only ? "audio" : "video");
    // The clip from 5 s holds the change at 15 s.
    auto clips = test::wait_for(
        pool, generate_previews(*runner, input.string(),
                                {{SegmentKind::Typical, 5.0, -30, -10, -35}}, media->video,
                                stream.index, options, folder, audio_only, false, nullptr, stream));
    ASSERT_TRUE(clips) << app_error_message(clips.error());
    ASSERT_EQ(clips->size(), 1u);
    // The window runs from 5 to 25 s, with 10 s on each side of the change. A clip that lost
    // either side would be far outside the margin of 0.5 s.
    EXPECT_NEAR(clip_seconds(clips->front().processed_path), kPreviewClipSecs, 0.5);
    ASSERT_TRUE(clips->front().processed_loudness.has_value());
    // Length alone would not reveal a clip without sound; an infinite or undefined reading fails
    // here.
    EXPECT_TRUE(std::isfinite(clips->front().processed_loudness->integrated_lufs));
  }
}

}  // namespace
}  // namespace qdrc
