// What keeps a wrong result from being reported as done: an output whose sound is silent or ends
// early is refused, and so is the job of an input that changed while it ran; a resume measures
// again an input that changed since its measurement.
#include <gmock/gmock.h>

#include "jobs_integration_support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr double kSeconds = 8;

const std::string kChangedStart = "Job error: The input file changed while the job ran (";
const std::string kChangedEnd = "): add it again to process it as it is now";

// The start of an ffmpeg body that lets every run but the encode (the run with a filter graph
// that prints no loudness summary) through to the real ffmpeg.
const std::string kOnlyTheEncode =
    "case \"$*\" in *print_format=json*) exec \"$REAL\" \"$@\";; *-filter_complex*) ;; "
    "*) exec \"$REAL\" \"$@\";; esac\n";

// An encode that reads `twin` where it is given `source`, and takes its sound from there rather
// than from the decode stage's pipe ("[1:0]" becomes "[0:a:0]"): an encode that loses sound,
// made with real files, which the real encode of a sound source no longer makes.
std::string encode_reads(const fs::path& source, const fs::path& twin) {
  return kOnlyTheEncode +
         "i=0\n"
         "for a do\n"
         "  i=$((i + 1))\n"
         "  [ $i -eq 1 ] && set --\n"
         "  case \"$a\" in *'[1:0]'*) a=$(printf '%s' \"$a\" | sed 's/\\[1:0\\]/[0:a:0]/g');; "
         "esac\n"
         "  [ \"$a\" = '" +
         source.string() + "' ] && a='" + twin.string() +
         "'\n"
         "  set -- \"$@\" \"$a\"\n"
         "done\n"
         "exec \"$REAL\" \"$@\"";
}

// A wait in a tool until the test makes `gate`.
std::string wait_for(const fs::path& gate) {
  return "while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done\n";
}

class SourceChecksTest : public test::QueueFixture {
 protected:
  // Runs the one queued job to its end and returns its record.
  JobRecord run_one(const fs::path& input) {
    JobRecord job = enqueue(input);
    EXPECT_TRUE(run_all().ok());
    return record(job.job_id);
  }

  // A refused job leaves no file behind.
  void expect_no_output(const JobRecord& done) {
    EXPECT_EQ(done.status, JobStatus::Failed);
    EXPECT_FALSE(fs::exists(done.settings.output_path));
    EXPECT_TRUE(test::partial_files(dir.path()).empty());
  }

  // Nor, for an input that changed, a resume with the values of the file it was.
  void expect_nothing_left(const JobRecord& done) {
    expect_no_output(done);
    EXPECT_FALSE(done.resumable);
    EXPECT_FALSE(fs::exists(state_file(done.job_id)));
  }

  void make_noise(const fs::path& file, double seconds, double amplitude = 0.2) {
    test::make_media({"-f", "lavfi", "-i", test::noise_source(seconds, amplitude), "-ac", "2",
                      "-c:a", "flac", file.string()});
  }
};

TEST_F(SourceChecksTest, AnEncodeThatLostSoundIsNeverCompleted) {
  struct Case {
    const char* name;
    std::vector<std::string> twin;  // ffmpeg arguments that write what the encode reads
    ::testing::Matcher<std::string> error;
  };
  const fs::path source = dir / "film.flac";
  make_noise(source, kSeconds);
  const Case cases[] = {
      {"silent",
       {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "8", "-c:a", "flac"},
       "Job error: The encoded sound is silent, but the source's is not"},
      {"half",
       {"-i", source.string(), "-t", "4", "-c", "copy"},
       AllOf(StartsWith("Job error: The encoded sound ends "),
             HasSubstr(" s before the source's (at 4."), HasSubstr(" of 8.0 s)"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path twin = dir / (std::string(c.name) + " twin.flac");
    ASSERT_TRUE(test::make_media(test::joined(c.twin, {twin.string()})));
    use_ffmpeg(encode_reads(source, twin));
    const JobRecord done = run_one(source);
    EXPECT_THAT(done.error.value_or(""), c.error);
    expect_no_output(done);
    ASSERT_TRUE(remove_job(*manager, done.job_id).ok());
  }
}

// Sound that is rightly silent, ends a little early or ends before the picture is no fault.
TEST_F(SourceChecksTest, WhatTheSourceHoldsItselfIsNoFault) {
  struct Case {
    const char* name;
    std::vector<std::string> source;  // ffmpeg arguments that write the source
    const char* message;
    bool slightly_short = false;  // the encode reads the source's first 7.5 s
  };
  const Case cases[] = {
      {"silence.flac",
       {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "8", "-c:a", "flac"},
       "Completed (loudness normalisation skipped: the measured values are not usable)"},
      {"sound ends first.mkv",
       test::joined(test::joined({"-f", "lavfi", "-i", test::video_source(10), "-f", "lavfi", "-i",
                                  test::noise_source(6)},
                                 test::fast_video_codec_args()),
                    {"-c:a", "flac"}),
       "Completed"},
      {"a little short.flac",
       {"-f", "lavfi", "-i", test::noise_source(8), "-c:a", "flac"},
       "Completed",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / c.name;
    ASSERT_TRUE(test::make_media(test::joined(c.source, {source.string()})));
    runner = new_ffmpeg_runner(app, test::sidecar_dir());
    if (c.slightly_short) {
      const fs::path twin = dir / "short twin.flac";
      ASSERT_TRUE(
          test::make_media({"-i", source.string(), "-t", "7.5", "-c", "copy", twin.string()}));
      use_ffmpeg(encode_reads(source, twin));
    }
    const JobRecord done = run_one(source);
    EXPECT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
    EXPECT_EQ(done.message.value_or(""), c.message);
    EXPECT_TRUE(fs::exists(done.settings.output_path));
  }
}

// A film cut short while it is encoded (a recording's file rewritten, a copy that failed) is
// never "Completed" with the part that was left.
TEST_F(SourceChecksTest, AnInputTruncatedDuringTheEncodeFailsTheJob) {
  const fs::path gate = dir / "go";
  use_ffmpeg(kOnlyTheEncode + wait_for(gate) + "exec \"$REAL\" \"$@\"");
  const fs::path input = dir / "film.flac";
  make_noise(input, kSeconds);
  const auto size = fs::file_size(input);
  JobRecord job = enqueue(input);
  start();
  ASSERT_TRUE(wait_for_stage(job.job_id, test::kApplying));
  fs::resize_file(input, size / 3);
  test::write_file(gate, "");
  ASSERT_TRUE(wait_idle());
  const JobRecord done = record(job.job_id);
  EXPECT_EQ(done.error.value_or(""), kChangedStart + "its size went from " + std::to_string(size) +
                                         " to " + std::to_string(size / 3) + " bytes" +
                                         kChangedEnd);
  expect_nothing_left(done);
}

// A file replaced while it is measured is never encoded with the values of the file it replaced.
TEST_F(SourceChecksTest, AnInputReplacedDuringTheLoudnessPassFailsTheJob) {
  const fs::path measured = dir / "measured";
  const fs::path gate = dir / "go";
  use_ffmpeg(
      "case \"$*\" in *print_format=json*)\n"
      "  \"$REAL\" \"$@\"; code=$?; : > '" +
      measured.string() + "'\n" + wait_for(gate) +
      "  exit $code;;\n"
      "esac\n"
      "exec \"$REAL\" \"$@\"");
  const fs::path input = dir / "film.flac";
  const fs::path other = dir / "other.flac";
  make_noise(input, kSeconds);
  make_noise(other, kSeconds, 0.05);
  JobRecord job = enqueue(input);
  start();
  ASSERT_TRUE(wait_for_stage(job.job_id, test::kMeasuring));
  ASSERT_TRUE(test::eventually([&] { return fs::exists(measured); }));
  fs::rename(other, input);
  test::write_file(gate, "");
  ASSERT_TRUE(wait_idle());
  const JobRecord done = record(job.job_id);
  EXPECT_EQ(done.error.value_or(""),
            kChangedStart + "it was replaced by another file" + kChangedEnd);
  expect_nothing_left(done);
}

// The values stored for a resume are of the file as it was; one replaced since is measured again.
TEST_F(SourceChecksTest, AResumeMeasuresAgainAnInputThatChangedSince) {
  const fs::path input = dir / "film.flac";
  make_noise(input, kSeconds);
  JobRecord job = enqueue(input);
  app->set_hook([&](const test::RecordedEvent& e) {
    if (e.payload.find("\"resumable\":true") != std::string::npos) {
      shutdown_jobs(*manager, *runner);
    }
  });
  ASSERT_TRUE(run_all().ok());
  app->set_hook({});
  ASSERT_TRUE(fs::exists(state_file(job.job_id)));

  // 12 dB quieter: encoded with the old values it would land near -35 LUFS.
  const fs::path other = dir / "other.flac";
  make_noise(other, kSeconds, 0.05);
  fs::rename(other, input);
  app = std::make_shared<test::RecordingAppHandle>(data_dir());
  manager = new_job_manager();
  runner = new_ffmpeg_runner(app, test::sidecar_dir());
  ASSERT_TRUE(block_on(pool.get_executor(),
                       resume_job(app, manager, runner, job.job_id, test::queue_options()))
                  .ok());
  EXPECT_EQ(record(job.job_id).status, JobStatus::Completed);
  EXPECT_THAT(test::stage_keys(app->job_events(job.job_id)),
              ::testing::Contains(StartsWith("processing|Measuring loudness (pass 1)...|")));
  EXPECT_NEAR(test::measure_lufs(job.settings.output_path), -23.0, 0.5);
  EXPECT_FALSE(fs::exists(state_file(job.job_id)));
}

}  // namespace
}  // namespace qdrc
