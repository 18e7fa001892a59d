// A queue of real files processed to completion, the outputs checked as a user would.
#include <gmock/gmock.h>

#include "jobs/first_pass.hpp"
#include "jobs_integration_support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;

// "size, md5" of every video packet, copied out without decoding.
std::vector<std::string> video_packet_hashes(const fs::path& file) {
  auto result =
      test::run_command({test::real_tool("ffmpeg"), "-hide_banner", "-nostdin", "-v", "error", "-i",
                         file.string(), "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> hashes;
  std::size_t start = 0;
  while (start < result.out.size()) {
    std::size_t end = result.out.find('\n', start);
    // A last line without a newline runs to the end of the text; start then passes the size and
    // the loop ends.
    if (end == std::string::npos) end = result.out.size();
    std::string line = result.out.substr(start, end - start);
    start = end + 1;
    // framemd5 puts its header in lines that begin with '#', and those differ between files
    // without any packet differing.
    if (line.empty() || line[0] == '#') continue;
    // "stream, dts, pts, duration, size, hash": keep the last two fields.
    std::size_t cut = line.rfind(',');
    // For "0, 0, 0, 512, 4821, ab12" the first search finds the comma before the hash and this one
    // the comma before the size, which leaves " 4821, ab12". Timestamps and durations are dropped,
    // so a remux that only changes those still compares equal.
    cut = cut == std::string::npos ? 0 : line.rfind(',', cut - 1);
    hashes.push_back(line.substr(cut + 1));
  }
  return hashes;
}

// Output that is not JSON makes parse throw, which fails the calling test. The exit code is not
// looked at.
nlohmann::json probe(const fs::path& file, bool chapters = false) {
  std::vector<std::string> argv{
      test::real_tool("ffprobe"), "-v", "quiet", "-print_format", "json", "-show_streams"};
  if (chapters) argv.push_back("-show_chapters");
  argv.push_back(file.string());
  return nlohmann::json::parse(test::run_command(argv).out);
}

// Keeps ffprobe's order, so a position in the result is the stream's index in the file. Each
// stream must have both a type and a codec name, as a const lookup does not check for a missing
// key.
std::vector<std::string> stream_kinds(const nlohmann::json& probed) {
  std::vector<std::string> kinds;
  for (const auto& s : probed["streams"]) {
    kinds.push_back(s["codec_type"].get<std::string>() + ":" + s["codec_name"].get<std::string>());
  }
  return kinds;
}

class EndToEndTest : public test::QueueFixture {};

TEST_F(EndToEndTest, AQueueOfRealFilesIsProcessedToCompletion) {
  const double seconds = 6;
  const fs::path mp4 = dir / "stereo.mp4";
  const fs::path mkv = dir / "surround.mkv";
  const fs::path two = dir / "two audio.mkv";
  test::make_stereo_aac_mp4(mp4, seconds);
  test::make_surround_ac3_mkv(dir.path(), mkv, seconds);
  test::make_two_audio_mkv(two, seconds);
  // Confirms that index 2 is the second audio stream, which job_two picks by that number below;
  // were the layout different, the later checks would judge the wrong stream.
  ASSERT_EQ(stream_kinds(probe(two))[2], "audio:flac");

  JobRecord job_mp4 = enqueue(mp4);
  JobRecord job_mkv = enqueue(mkv, "strong");
  JobRecord job_two = enqueue(two, "Gentle", 2);

  ASSERT_TRUE(run_all().ok());

  // These are the records as they were at enqueue time: their settings give the paths, while the
  // outcome has to be read afresh through record().
  for (const auto& job : {job_mp4, job_mkv, job_two}) {
    JobRecord done = record(job.job_id);
    EXPECT_EQ(done.status, JobStatus::Completed)
        << job.settings.input_path << " " << done.error.value_or("");
    EXPECT_EQ(done.progress, 100.0);
    EXPECT_FALSE(done.resumable);
    // The resume state goes away on success, in step with resumable being false.
    EXPECT_FALSE(fs::exists(state_file(job.job_id)));
    ASSERT_TRUE(fs::exists(job.settings.output_path)) << job.settings.output_path;
    EXPECT_EQ(video_packet_hashes(job.settings.output_path),
              video_packet_hashes(job.settings.input_path))
        << job.settings.output_path;
    EXPECT_NEAR(test::measure_lufs(job.settings.output_path), -23.0, 1.0)
        << job.settings.output_path;
  }
  EXPECT_TRUE(test::partial_files(dir.path()).empty());
  EXPECT_EQ(test::registered_count(*runner), 0u);

  EXPECT_EQ(job_mp4.settings.output_path, (dir / "stereo.quillbrook-drc.mp4").string());
  // The container decides the lossless codec: ALAC in the MP4, FLAC in the Matroska files below.
  EXPECT_THAT(stream_kinds(probe(job_mp4.settings.output_path)),
              ElementsAre("video:h264", "audio:alac"));

  auto surround = probe(job_mkv.settings.output_path, true);
  EXPECT_THAT(stream_kinds(surround), ElementsAre("video:h264", "audio:flac", "subtitle:subrip"));
  EXPECT_EQ(surround["streams"][1]["channels"], 6);
  // An ASSERT, because the next line indexes the second chapter.
  ASSERT_EQ(surround["chapters"].size(), 2u);
  EXPECT_EQ(surround["chapters"][1]["tags"]["title"], "Two");

  // The second audio stream (5.1) was the one processed, not the stereo tone.
  auto picked = probe(job_two.settings.output_path);
  EXPECT_THAT(stream_kinds(picked), ElementsAre("video:h264", "audio:flac"));
  EXPECT_EQ(picked["streams"][1]["channels"], 6);
}

TEST_F(EndToEndTest, StereoListeningModeFoldsSurroundDown) {
  const fs::path mkv = dir / "surround.mkv";
  test::make_surround_ac3_mkv(dir.path(), mkv, 4);
  JobRecord job = enqueue(mkv, "balanced", std::nullopt, "stereo");
  ProcessQueueOptions options;
  options.dialogue_enhance = true;
  options.night_mode = true;
  ASSERT_TRUE(run_all(options).ok());
  ASSERT_EQ(record(job.job_id).status, JobStatus::Completed)
      << record(job.job_id).error.value_or("");
  // The source's audio is 5.1, so two channels here can only come from the fold-down. Index 1 is
  // the audio, after the video.
  EXPECT_EQ(probe(job.settings.output_path)["streams"][1]["channels"], 2);
}

// A film long enough for pass 1's linear reading (jobs/first_pass.hpp), whose level one gain
// brings to the target: whichever reading the job took, the output lands there with its peak under
// the true-peak target.
TEST_F(EndToEndTest, AFilmOfHalfAMinuteWithOneGainLandsAtTheTarget) {
  const fs::path mp4 = dir / "steady.mp4";
  // Five seconds above the threshold, so the length alone does not rule out the linear reading.
  test::make_stereo_aac_mp4(mp4, kMinLinearReadingSecs + 5);
  JobRecord job = enqueue(mp4);
  ASSERT_TRUE(run_all().ok());
  ASSERT_EQ(record(job.job_id).status, JobStatus::Completed)
      << record(job.job_id).error.value_or("");
  // Much tighter than the 1.0 allowed for the six-second clips above.
  EXPECT_NEAR(test::measure_lufs(job.settings.output_path), -23.0, 0.15);
  // The ebur128 filter reports through FFmpeg's log, so the text is taken from stderr.
  const std::string log =
      test::run_command({"ffmpeg", "-hide_banner", "-nostdin", "-i", job.settings.output_path,
                         "-map", "0:a", "-af", "ebur128=peak=true", "-f", "null", "-"})
          .err;
  // Searching from the end finds the value in the closing summary. Its heading "True peak:" has a
  // small p and does not match.
  const std::size_t peak = log.rfind("Peak:");
  ASSERT_NE(peak, std::string::npos) << log;
  // Skips the five characters of "Peak:"; stod then passes over the spaces and stops at the unit,
  // so "Peak: -2.0 dBFS" gives -2.0.
  EXPECT_LE(std::stod(log.substr(peak + 5)), -1.9);
}

}  // namespace
}  // namespace qdrc
