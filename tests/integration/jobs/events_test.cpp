// The "job-progress" events of a job: a normal run, a loudness pass without summary, failures.
#include <chrono>

#include <gmock/gmock.h>

#include "jobs_integration_support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs small audio files through the queue and compares the events the app recorded with the
// stages a job should pass through. A stage key joins status, message and resumable flag, as in
// "failed|Failed|true", so one list of keys checks the order and the contents together. Several
// tests first swap ffmpeg for a script that hands some calls on to the real tool and spoils
// others. The final record, the state file and the folder are then checked against what the events
// said.
class EventsTest : public test::QueueFixture {
 protected:
  // Progress never falls within a stage, stays 0..45 in the loudness pass and 45..100 in the
  // encode (once the encode's first stamp has come in).
  void expect_progress_ranges(const std::vector<nlohmann::json>& events) {
    // Starts below any real progress and with a key no event has, so the first event is compared
    // with nothing.
    double previous = -1;
    std::string previous_key;
    for (const auto& event : events) {
      const std::string key = test::stage_key(event);
      const double progress = event["progress"].get<double>();
      // Only neighbours with the same key are compared: 30 then 20 within one stage fails, while a
      // drop on entering a new stage passes.
      if (key == previous_key) {
        EXPECT_GE(progress, previous) << key;
      }
      if (key == test::kMeasuring) {
        EXPECT_LE(progress, 45.0);
      }
      if (key == test::kApplying || key == test::kApplyingPlain) {
        // The event that opens the encode may still carry the value from before it, so the floor
        // of 45 holds from the second one on.
        if (previous_key == key) {
          EXPECT_GE(progress, 45.0);
        }
      }
      EXPECT_LE(progress, 100.0);
      previous = progress;
      previous_key = key;
    }
  }
};

TEST_F(EventsTest, ANormalJob) {
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 4);
  JobRecord job = enqueue(input);
  ASSERT_TRUE(run_all().ok());

  auto events = app->job_events(job.job_id);
  // Progress updates within a stage add no entries here, so the list stays at one key per stage
  // however many events were sent.
  EXPECT_THAT(test::stage_keys(events),
              ElementsAre(test::kProbing, test::kMeasuring, test::kMeasured, test::kApplying,
                          test::kCompleted));
  auto stages = test::stage_events(events);
  EXPECT_EQ(stages[0]["progress"], 0.0);
  EXPECT_EQ(stages[1]["progress"], 0.0);
  EXPECT_EQ(stages[4]["progress"], 100.0);
  expect_progress_ranges(events);
  // At least the encode's last stamp arrives before the completion.
  bool encode_progress = false;
  for (const auto& e : events) {
    if (test::stage_key(e) == test::kApplying && e["progress"].get<double>() >= 45.0) {
      encode_progress = true;
    }
  }
  EXPECT_TRUE(encode_progress);
  // Looks at the whole app, not just this job, so an event under another name would show up.
  for (const auto& e : app->events()) EXPECT_EQ(e.name, "job-progress");
  // Every payload is the whole record.
  EXPECT_EQ(events.back().size(), 13u);
  // The last event must equal the stored record, so nothing may change the record after its final
  // event is sent. The count above has to follow when a field is added to the serialised record.
  EXPECT_EQ(app->events().back().payload, serialize_job_record(record(job.job_id)));
}

TEST_F(EventsTest, AStormOfStatusLinesGivesAFewEventsAndTheLastValue) {
  // The encode's tool writes 200,000 status lines (up to half the duration) before the real
  // encode runs.
  use_ffmpeg(
      "case \"$*\" in *print_format=json*) exec \"$REAL\" \"$@\";; esac\n"
      "awk 'BEGIN { for (i = 1; i <= 200000; i++) printf \"time=00:00:%05.2f\\r\", i / 100000 }' "
      ">&2\n"
      "exec \"$REAL\" \"$@\"");
  // Four seconds of audio against a last fake stamp of 200000 / 100000 = 2.00 s puts the storm's
  // end at half. The loudness pass goes straight to the real tool and sees none of it.
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 4);
  JobRecord job = enqueue(input);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_all().ok());
  // Times the whole run, loudness pass included, so the bound below is generous: a run of 3 s
  // allows 63 encode events.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  auto events = app->job_events(job.job_id);
  std::vector<double> encode_values;
  for (const auto& e : events) {
    if (test::stage_key(e) == test::kApplying) encode_values.push_back(e["progress"]);
  }
  // back() further down needs at least one element.
  ASSERT_FALSE(encode_values.empty());
  // About 20 a second at most (and the stage's own event), whatever the tool writes.
  EXPECT_LE(encode_values.size(), static_cast<std::size_t>(seconds * 20) + 3) << seconds << " s";
  // The encode's final stamp was applied before the completion.
  EXPECT_GE(encode_values.back(), 99.0);
  EXPECT_EQ(record(job.job_id).status, JobStatus::Completed);
  // After the storm reached 2.00 s the real encode counts from the start again, so this also
  // checks that a lower stamp does not pull the progress back.
  expect_progress_ranges(events);
}

TEST_F(EventsTest, ALoudnessPassWithoutSummaryEncodesWithoutNormalisation) {
  use_ffmpeg(test::kPass1WithoutSummary);
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 3);
  JobRecord job = enqueue(input);
  ASSERT_TRUE(run_all().ok());

  auto events = app->job_events(job.job_id);
  // There is no "measured" stage, and the reason for the skipped normalisation travels in the
  // completion message while the job still counts as completed.
  EXPECT_THAT(test::stage_keys(events),
              ElementsAre(test::kProbing, test::kMeasuring, test::kApplyingPlain,
                          "completed|Completed (loudness normalisation skipped: Media probe "
                          "failed: loudnorm JSON not found in output)|false"));
  EXPECT_EQ(record(job.job_id).status, JobStatus::Completed);
  // Without loudness values there is nothing to resume from: no state file is left, and not even
  // its folder is made.
  EXPECT_FALSE(fs::exists(state_file(job.job_id)));
  EXPECT_FALSE(fs::exists(data_dir() / "job-state"));
  EXPECT_TRUE(fs::exists(job.settings.output_path));
}

TEST_F(EventsTest, AnEncodeThatWritesNothingUsableFails) {
  // FFmpeg exits 0 but leaves an empty file, or one without audio.
  struct Case {
    std::string write;
    std::string error;
  };
  // The shell loop leaves the last argument in $last, which is the path the encode writes to. The
  // loudness pass still reaches the real tool, so the job gets as far as the encode.
  for (const Case& c : std::vector<Case>{
           {": > \"$last\"", "Job error: The encode wrote an empty file"},
           {"echo garbage > \"$last\"", "Job error: The encoded file has no readable audio stream"},
       }) {
    use_ffmpeg(
        "case \"$*\" in *print_format=json*) exec \"$REAL\" \"$@\";; esac\n"
        "for a; do last=$a; done\n" +
        c.write + "\nexit 0");
    const fs::path input = dir / "a.flac";
    test::make_audio_only(input, 1);
    JobRecord job = enqueue(input);
    ASSERT_TRUE(run_all().ok());
    JobRecord failed = record(job.job_id);
    EXPECT_EQ(failed.status, JobStatus::Failed);
    EXPECT_EQ(failed.error.value_or(""), c.error);
    // Exit code 0 is not enough: the file is examined before it gets the output's name, and a
    // rejected one is removed.
    EXPECT_FALSE(fs::exists(job.settings.output_path));
    EXPECT_TRUE(test::partial_files(dir.path()).empty());
  }
}

TEST_F(EventsTest, AFailingProbeMarksTheJobAndTheNextJobRuns) {
  // Enqueueing accepts a path that does not exist; the job fails only once it is probed.
  JobRecord missing = enqueue(dir / "missing.flac");
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 2);
  JobRecord good = enqueue(input);
  // The queue's own result stays ok although one of its jobs fails; the failure is in that job's
  // record.
  ASSERT_TRUE(run_all().ok());

  JobRecord failed = record(missing.job_id);
  EXPECT_EQ(failed.status, JobStatus::Failed);
  EXPECT_EQ(failed.message, std::optional<std::string>("Failed"));
  EXPECT_EQ(failed.error.value_or(""),
            "Path error: Input file not found: " + (dir / "missing.flac").string());
  EXPECT_EQ(failed.progress, 0.0);
  EXPECT_THAT(test::stage_keys(app->job_events(missing.job_id)),
              ElementsAre(test::kProbing, "failed|Failed|false"));
  EXPECT_EQ(record(good.job_id).status, JobStatus::Completed);
}

TEST_F(EventsTest, AFailingEncodeKeepsTheResumeStateAndLeavesNoOutput) {
  use_ffmpeg(test::kBadEncodeFails);
  const fs::path bad = dir / "bad.flac";
  test::make_audio_only(bad, 3);
  JobRecord job = enqueue(bad);
  ASSERT_TRUE(run_all().ok());

  JobRecord failed = record(job.job_id);
  EXPECT_EQ(failed.status, JobStatus::Failed);
  // The error text puts the tool's own words first and the exit line last.
  EXPECT_THAT(failed.error.value_or(""), EndsWith("\nffmpeg ended with exit code 1"));
  EXPECT_THAT(failed.error.value_or(""), HasSubstr("encoder exploded"));
  // The loudness pass had finished before the encode failed, so its values are kept and the job
  // can resume from them.
  EXPECT_TRUE(failed.resumable);
  EXPECT_THAT(test::stage_keys(app->job_events(job.job_id)),
              ElementsAre(test::kProbing, test::kMeasuring, test::kMeasured, test::kApplying,
                          "failed|Failed|true"));
  EXPECT_TRUE(fs::exists(state_file(job.job_id)));
  EXPECT_FALSE(fs::exists(job.settings.output_path));
  EXPECT_TRUE(test::partial_files(dir.path()).empty());
}

TEST_F(EventsTest, AnUnknownPresetFailsTheJob) {
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 1);
  // An unknown preset is accepted here and refused when the job runs. The error names it in lower
  // case, as the name is folded before the lookup.
  JobRecord job = enqueue(input, "Loud");
  ASSERT_TRUE(run_all().ok());
  JobRecord failed = record(job.job_id);
  EXPECT_EQ(failed.status, JobStatus::Failed);
  EXPECT_EQ(failed.error, std::optional<std::string>("Job error: Unknown preset: loud"));
}

TEST_F(EventsTest, ARemovedPendingJobStillRunsButEmitsNothing) {
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 2);
  JobRecord first = enqueue(input);
  JobRecord second = enqueue(alias(input, "b.flac"));
  // Removed once the first job runs, after the snapshot was taken.
  start();
  // Seeing the first job's probe proves that the runner has taken its snapshot with both jobs in
  // it. Removed any earlier, the second job might not be in the snapshot, and the test would show
  // nothing.
  ASSERT_TRUE(wait_for_stage(first.job_id, test::kProbing));
  ASSERT_TRUE(remove_job(*manager, second.job_id).ok());
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(app->job_events(second.job_id).empty());
  EXPECT_FALSE(has_job(second.job_id));
  // The queue went on past the removed job: the first job's output exists, whole.
  EXPECT_TRUE(fs::exists(first.settings.output_path));
  EXPECT_FALSE(fs::exists(state_file(second.job_id)));
}

}  // namespace
}  // namespace qdrc
