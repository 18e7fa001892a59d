// Jobs through the console on one small generated film per shape: the job completes, or is
// refused with its reason first; the written file decodes without a message, holds the codec and
// channels the output container carries and measures -23 LUFS over all of its channels.
#include <gtest/gtest.h>

#include "console_session.hpp"
#include "shapes.hpp"

namespace qdrc::test {
namespace {

using shapes::inspect;
using shapes::Written;

constexpr double kSeconds = 12;

struct JobShape {
  std::string name;
  std::string file;               // the source's file name; its extension picks the container
  std::vector<std::string> make;  // ffmpeg arguments that write it, without the output
  std::string listening_mode;
  std::string audio_codec;  // of the written file; empty: the job is refused
  int channels = 0;
  std::string refusal;  // the start of the refused job's error text
};

std::vector<std::string> lavfi(const std::string& graph) {
  return {"-f", "lavfi", "-i", graph};
}

std::vector<std::string> film(const std::string& audio_graph) {
  return joined(joined(lavfi(video_source(kSeconds)), lavfi(audio_graph)), {"-shortest"});
}

const std::string kSurround71 =
    shapes::noise(kSeconds) +
    ",pan=7.1|FL=c0|FR=0.9*c0|FC=c0|LFE=0.2*c0|BL=0.5*c0|BR=0.4*c0|SL=0.8*c0|SR=0.7*c0";

std::vector<JobShape> job_shapes() {
  return {
      {"MpegProgramStreamWithMp2", "tv.mpg",
       joined(film(shapes::noise(kSeconds)),
              {"-ac", "2", "-c:v", "mpeg2video", "-c:a", "mp2", "-b:a", "192k"}),
       "surround", "mp2", 2, ""},
      // A DVB recording with MP2 only: FLAC in MPEG-TS would be a data stream.
      {"TransportStreamWithMp2", "dvb.ts",
       joined(film(shapes::noise(kSeconds)),
              joined(fast_video_codec_args(), {"-ac", "2", "-c:a", "mp2", "-b:a", "192k"})),
       "surround", "mp2", 2, ""},
      {"WavPcm", "speech.wav",
       joined(lavfi(shapes::noise(kSeconds)), {"-ac", "2", "-c:a", "pcm_s16le"}), "surround",
       "pcm_s16le", 2, ""},
      {"WmvWithWma", "clip.wmv",
       joined(film(shapes::noise(kSeconds)),
              {"-ac", "2", "-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"}),
       "surround", "wmav2", 2, ""},
      {"Flac71Film", "film71.mkv",
       joined(film(kSurround71), joined(fast_video_codec_args(), {"-c:a", "flac"})), "surround",
       "flac", 8, ""},
      {"EightChannelsWithoutLayout", "eight.mkv",
       joined(lavfi(shapes::noise(kSeconds) + "," +
                    shapes::spread(8, {0.5, 0.5, 0.5, 0.1, 0.4, 0.4, 1.0, 1.0})),
              {"-c:a", "pcm_s16le"}),
       "surround", "flac", 8, ""},
      // Sound only where the fold of five channels does not look: it must reach both ears.
      {"EightChannelsSidesOnlyInStereo", "sides.mkv",
       joined(lavfi(shapes::tone(kSeconds) + "," + shapes::spread(8, {0, 0, 0, 0, 0, 0, 1, 1})),
              {"-c:a", "pcm_s16le"}),
       "stereo", "flac", 2, ""},
      {"SixteenChannelsUpperOnlyInStereo", "sixteen.mkv",
       joined(lavfi(shapes::tone(kSeconds) + "," +
                    shapes::spread(16, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})),
              {"-c:a", "pcm_s16le"}),
       "stereo", "flac", 2, ""},
      // A PCM bed of twelve channels, which neither the file nor FFmpeg names a layout for, with
      // sound only from the seventh channel on: every channel must be folded.
      {"TwelveChannelsUpperOnlyInStereo", "twelve.mkv",
       joined(lavfi(shapes::tone(kSeconds) +
                    ",pan=12 channels|c6=c0|c7=c0|c8=0.8*c0|c9=0.8*c0|c10=0.6*c0|c11=0.6*c0"),
              {"-c:a", "pcm_s16le"}),
       "stereo", "flac", 2, ""},
      {"SixteenChannelsInSurround", "sixteen-surround.mkv",
       joined(
           lavfi(shapes::noise(kSeconds) + "," + shapes::spread(16, std::vector<double>(16, 0.3))),
           {"-c:a", "pcm_s16le"}),
       "surround", "", 0, "Job error: 16 channels not supported (max 8) by FLAC"},
  };
}

// The test's name shows the shape's name, not the bytes of the record.
void PrintTo(const JobShape& shape, std::ostream* out) {
  *out << shape.name;
}

class JobShapes : public ::testing::TestWithParam<JobShape> {};

TEST_P(JobShapes, CompletesAtTargetLoudnessOrIsRefusedWithItsCause) {
  const JobShape& shape = GetParam();
  ConsoleSession session;
  const auto input = session.dir() / shape.file;
  ASSERT_TRUE(make_media(joined(shape.make, {input.string()}))) << shape.name;

  const nlohmann::json queued =
      session.ok("enqueue_jobs", {{"requests",
                                   {{{"input_path", input.string()},
                                     {"preset", "balanced"},
                                     {"listening_mode", shape.listening_mode}}}}});
  ASSERT_EQ(queued.size(), 1u) << queued.dump();
  const std::string job_id = queued[0]["job_id"];
  session.ok(
      "start_queue",
      {{"options", {{"default_preset", "balanced"}, {"listening_mode", shape.listening_mode}}}});
  const nlohmann::json ended = session.wait_job_event(job_id, [](const nlohmann::json& p) {
    return p["status"] == "completed" || p["status"] == "failed";
  });
  ASSERT_TRUE(ended.is_object());

  if (shape.audio_codec.empty()) {
    ASSERT_EQ(ended["status"], "failed") << ended.dump();
    const std::string error = ended["error"].get<std::string>();
    EXPECT_EQ(error.rfind(shape.refusal, 0), 0u) << error;
    // Refused before any pass: nothing was measured, nothing written.
    for (const nlohmann::json& event : session.job_events(job_id)) {
      EXPECT_NE(event["message"], "Measuring loudness (pass 1)...") << event.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(ended["output_path"].get<std::string>()));
    session.finish();
    return;
  }

  ASSERT_EQ(ended["status"], "completed") << ended.dump();
  EXPECT_EQ(ended["message"], "Completed") << ended.dump();
  const Written written = inspect(ended["output_path"].get<std::string>());
  EXPECT_EQ(written.audio_codec, shape.audio_codec);
  EXPECT_EQ(written.channels, shape.channels);
  EXPECT_EQ(written.decode_errors, "");
  // The meter prints one decimal: -23.3 is within the 0.3.
  EXPECT_NEAR(written.integrated_lufs, -23.0, 0.3 + 1e-9);
  EXPECT_LE(written.true_peak_dbtp, -1.9);
  session.finish();
}

INSTANTIATE_TEST_SUITE_P(Library, JobShapes, ::testing::ValuesIn(job_shapes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qdrc::test
