// Previews with video through the console on one small generated film per shape: every clip is
// written, carries the picture and a sound the page's player decodes (AAC stereo), decodes
// without a message, and its loudness comes from its own meter run.
#include <gtest/gtest.h>

#include "console_session.hpp"
#include "shapes.hpp"

namespace qdrc::test {
namespace {

using shapes::inspect;
using shapes::Written;

// Long enough for the segment analysis.
constexpr double kSeconds = 32;

struct PreviewShape {
  std::string name;
  std::string file;
  std::vector<std::string> make;  // ffmpeg arguments that write it, without the output
};

std::vector<std::string> film(const std::string& audio_graph, std::vector<std::string> codecs) {
  return joined(
      {"-f", "lavfi", "-i", video_source(kSeconds), "-f", "lavfi", "-i", audio_graph, "-shortest"},
      codecs);
}

std::vector<PreviewShape> preview_shapes() {
  const std::string stereo = shapes::noise(kSeconds);
  return {
      // B-frames in AVI and in an MPEG program stream: after a seek their packets come without a
      // presentation time.
      {"AviMpeg4Asp", "old.avi",
       film(stereo, {"-ac", "2", "-c:v", "mpeg4", "-bf", "2", "-vtag", "XVID", "-c:a", "libmp3lame",
                     "-b:a", "192k"})},
      {"MpgMpeg2", "recording.mpg",
       film(stereo, {"-ac", "2", "-c:v", "mpeg2video", "-bf", "2", "-c:a", "mp2", "-b:a", "192k"})},
      // Sound the web view does not decode when copied: AC-3 5.1 and FLAC 7.1.
      {"Ac3Surround", "film51.mkv",
       film(surround_noise_source(kSeconds),
            joined(fast_video_codec_args(), {"-c:a", "ac3", "-b:a", "448k"}))},
      {"Flac71", "film71.mkv",
       film(
           stereo + ",pan=7.1|FL=c0|FR=c0|FC=c0|LFE=0.2*c0|BL=0.5*c0|BR=0.5*c0|SL=0.6*c0|SR=0.6*c0",
           joined(fast_video_codec_args(), {"-c:a", "flac"}))},
  };
}

bool has_video(const std::filesystem::path& file) {
  const auto probed = nlohmann::json::parse(ffprobe_json(file), nullptr, false);
  if (!probed.is_object() || !probed.contains("streams")) return false;
  for (const auto& stream : probed["streams"]) {
    if (stream.value("codec_type", "") == "video") return true;
  }
  return false;
}

// The test's name shows the shape's name, not the bytes of the record.
void PrintTo(const PreviewShape& shape, std::ostream* out) {
  *out << shape.name;
}

class PreviewShapes : public ::testing::TestWithParam<PreviewShape> {};

TEST_P(PreviewShapes, ClipsWithVideoCarryStereoAacAndTheirOwnLoudness) {
  const PreviewShape& shape = GetParam();
  ConsoleSession session;
  const auto input = session.dir() / shape.file;
  ASSERT_TRUE(make_media(joined(shape.make, {input.string()}))) << shape.name;

  const ConsoleReply reply = session.console().call(
      "generate_previews_command",
      {{"request", {{"path", input.string()}, {"preset", "balanced"}, {"audio_only", false}}}},
      std::chrono::minutes(8));
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const nlohmann::json& clips = reply.value["clips"];
  ASSERT_FALSE(clips.empty()) << reply.value.dump();
  for (const nlohmann::json& clip : clips) {
    for (const char* side : {"original", "processed"}) {
      const std::string path = clip[std::string(side) + "_path"];
      SCOPED_TRACE(path);
      EXPECT_TRUE(has_video(path));
      const Written written = inspect(path);
      EXPECT_EQ(written.audio_codec, "aac");
      EXPECT_EQ(written.channels, 2);
      EXPECT_EQ(written.decode_errors, "");
      const nlohmann::json& loudness = clip[std::string(side) + "_loudness"];
      ASSERT_TRUE(loudness.is_object()) << clip.dump();
      // The answer's figure is the clip's own meter reading.
      EXPECT_NEAR(loudness["integrated_lufs"].get<double>(), written.integrated_lufs, 0.1);
    }
  }
  session.finish();
}

INSTANTIATE_TEST_SUITE_P(Library, PreviewShapes, ::testing::ValuesIn(preview_shapes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qdrc::test
