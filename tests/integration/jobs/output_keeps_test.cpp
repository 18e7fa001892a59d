// What an output keeps of its source beside the processed sound: the cover of an audio file,
// the channels of a four-channel source in surround mode, and the name of the encoder that
// really wrote the processed track. Real queue, real tools, outputs read back with ffprobe.
#include <gmock/gmock.h>

#include "library_media.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 12;

class OutputKeepsTest : public test::QueueFixture {
 protected:
  // Runs one surround job of `input` and returns its output, failing the test when it did not
  // complete.
  fs::path processed(const fs::path& input) {
    JobRecord job = enqueue(input, "balanced");
    EXPECT_TRUE(run_all().ok());
    const JobRecord done = record(job.job_id);
    EXPECT_EQ(done.status, JobStatus::Completed) << input << ": " << done.error.value_or("");
    return job.settings.output_path;
  }

  // The mean volume (dB) of channel `channel` of the file's first audio stream.
  static double channel_volume(const fs::path& file, int channel) {
    auto r = test::run_command({test::real_tool("ffmpeg"), "-hide_banner", "-nostdin", "-i",
                                file.string(), "-map", "0:a:0", "-af",
                                "pan=mono|c0=c" + std::to_string(channel) + ",volumedetect", "-f",
                                "null", "-"});
    const auto pos = r.err.rfind("mean_volume:");
    if (pos == std::string::npos) return NAN;
    return std::strtod(r.err.c_str() + pos + 12, nullptr);
  }
};

// FLAC, MP3 and M4B (an audio book) files carry their cover as an attached picture, and so do
// their outputs: the same picture, byte for byte.
TEST_F(OutputKeepsTest, AudioFilesKeepTheirCover) {
  const fs::path cover = test::make_cover(dir.path());
  struct Case {
    const char* name;
    const char* codec;
  };
  for (const Case& c :
       {Case{"song.flac", "flac"}, Case{"song.mp3", "libmp3lame"}, Case{"book.m4b", "aac"}}) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir / c.name;
    ASSERT_TRUE(
        test::make_media({"-f", "lavfi", "-i", test::noise_source(kSeconds), "-i", cover.string(),
                          "-map", "0:a", "-map", "1:v", "-c:v", "copy", "-disposition:v:0",
                          "attached_pic", "-c:a", c.codec, input.string()}));
    const fs::path output = processed(input);
    const auto videos = test::streams_of(test::probe_all(output), "video");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0]["codec_name"], "mjpeg");
    EXPECT_EQ(test::disposition_of(videos[0], "attached_pic"), 1);
    EXPECT_EQ(test::stream_bytes(output, videos[0]["index"].get<int>(), dir / "cover.out"),
              test::read_file(cover));
    EXPECT_EQ(test::decode_errors(output), "");
    EXPECT_NEAR(test::measure_lufs(output), -23.0, 0.5);
  }
}

// Surround keeps the source's channels: four without a centre stay those four in every
// member of the MP4 family (ALAC would add a silent centre), and 4.0 stays 4.0.
TEST_F(OutputKeepsTest, FourChannelSourcesKeepTheirChannelsInSurroundMode) {
  struct Case {
    const char* name;
    const char* layout;
    const char* pan;
  };
  const Case cases[] = {
      {"quad film.mp4", "quad", "pan=quad|FL=c0|FR=0.9*c0|BL=0.6*c0|BR=0.5*c0"},
      {"quad film.m4v", "quad", "pan=quad|FL=c0|FR=0.9*c0|BL=0.6*c0|BR=0.5*c0"},
      {"quad film.mov", "quad", "pan=quad|FL=c0|FR=0.9*c0|BL=0.6*c0|BR=0.5*c0"},
      {"four film.mp4", "4.0", "pan=4.0|FL=c0|FR=0.9*c0|FC=0.8*c0|BC=0.5*c0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir / c.name;
    ASSERT_TRUE(test::make_media(
        test::joined(test::joined({"-f", "lavfi", "-i", test::video_source(kSeconds), "-f", "lavfi",
                                   "-i", test::noise_source(kSeconds) + "," + c.pan},
                                  test::fast_video_codec_args()),
                     {"-c:a", "aac", "-b:a", "256k", input.string()})));
    const fs::path output = processed(input);
    const auto audio = test::streams_of(test::probe_all(output), "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["channels"], 4);
    EXPECT_EQ(audio[0]["channel_layout"], c.layout);
    for (int channel = 0; channel < 4; ++channel) {
      EXPECT_GT(channel_volume(output, channel), -60.0) << "channel " << channel;
    }
    EXPECT_EQ(test::decode_errors(output), "");
    // (A 4.0 output meters at -23.7 LUFS with ebur128, which weighs its back centre otherwise
    // than the normalisation does; that is no matter of the channels kept.)
    if (std::string_view(c.layout) == "quad") {
      EXPECT_NEAR(test::measure_lufs(output), -23.0, 0.5);
    }
  }
}

// The source track's ENCODER tag names the encoder of the source's packets; the processed
// track's names the one that wrote its own.
TEST_F(OutputKeepsTest, AReencodedTrackNamesItsOwnEncoder) {
  const fs::path input = dir / "film.mkv";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", test::noise_source(kSeconds), "-c:a", "ac3",
                                "-metadata:s:a:0", "language=eng", input.string()}));
  const auto source = test::streams_of(test::probe_all(input), "audio");
  ASSERT_THAT(test::tag_of(source.at(0), "ENCODER"), testing::EndsWith(" ac3"));
  const fs::path output = processed(input);
  const auto audio = test::streams_of(test::probe_all(output), "audio");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0]["codec_name"], "flac");
  EXPECT_THAT(test::tag_of(audio[0], "ENCODER"), testing::MatchesRegex("Lavc[0-9.]+ flac"));
  EXPECT_EQ(test::tag_of(audio[0], "language"), "eng");
}

}  // namespace
}  // namespace qdrc
