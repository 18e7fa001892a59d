// Resumed runs: a job interrupted after its loudness pass is finished in a later program run.
#include <gmock/gmock.h>

#include "jobs_integration_support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Keys have the form status|message|resumable and are compared whole. This message ends in the
// single character U+2026, while the probing one below ends in three dots, so the two are not
// interchangeable.
const std::string kResumed = "pending|Resuming after loudnorm pass 1\u2026|true";
// A resumed run starts at its encode: "processing" while it checks the file again.
const std::string kResumedProbing = "processing|Probing media...|true";

// Two ways to a resumable job: a real run that is stopped, or a state file from write_state, which
// lets a test begin at the resume without a loudness pass of its own.
class ResumeTest : public test::QueueFixture {
 protected:
  // Blocks until the resumed job has ended. It reads app, manager and runner at the call, so a
  // test that replaces them first resumes in the new ones, as a new program run would.
  Status resume(const std::string& job_id, ProcessQueueOptions options = test::queue_options()) {
    return block_on(pool.get_executor(), resume_job(app, manager, runner, job_id, options));
  }
  // Success comes back as "<ok>", so a resume that should have been refused shows up as a plain
  // text mismatch.
  std::string resume_error(const std::string& job_id) {
    Status status = resume(job_id);
    return status.ok() ? "<ok>" : app_error_message(status.error());
  }

  // A state file written by hand for `input`.
  JobResumeState write_state(const std::string& job_id, const fs::path& input) {
    JobResumeState state;
    state.job_id = job_id;
    state.settings.input_path = input.string();
    // Beside the input and named after its stem: a.flac gives a.quillbrook-drc.flac.
    state.settings.output_path =
        (input.parent_path() / (input.stem().string() + ".quillbrook-drc.flac")).string();
    state.settings.preset = "Strong";
    // Text, not numbers, which is why a later test can store "abc" here.
    state.measured = {"-25.00", "-5.00", "5.00", "-35.00", "0.00"};
    state.settings.dialogue_boost = 60;
    state.settings.boost_offset = 5;
    state.settings.listening_mode = "surround";
    state.filter_options = {2, "stereo", true, false, false};
    state.settings.audio_stream_index = 0;
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile
    // in a function that returns one.
    EXPECT_TRUE(save_job_state(data_dir(), state).ok());
    return state;
  }
};

TEST_F(ResumeTest, AnInterruptedJobIsFinishedWithoutASecondLoudnessPass) {
  const fs::path input = dir / "film.mkv";
  test::make_surround_ac3_mkv(dir.path(), input, 5);

  // First program run: stopped as soon as the loudness values are stored.
  std::string job_id;
  {
    JobRecord job = enqueue(input);
    job_id = job.job_id;
    // The first event that reports the job as resumable shuts the jobs down from inside the event,
    // so the run stops after the values are stored and before an output exists. A timed stop could
    // miss that point.
    app->set_hook([&](const test::RecordedEvent& e) {
      if (e.payload.find("\"resumable\":true") != std::string::npos) {
        shutdown_jobs(*manager, *runner);
      }
    });
    ASSERT_TRUE(run_all().ok());
    // Cleared so that no later event triggers the shutdown again.
    app->set_hook({});
    ASSERT_TRUE(fs::exists(state_file(job_id)));
    ASSERT_FALSE(fs::exists(job.settings.output_path));
    EXPECT_TRUE(test::partial_files(dir.path()).empty());
    EXPECT_EQ(test::registered_count(*runner), 0u);
  }

  // Next start: a fresh queue, the same local data folder.
  app = std::make_shared<test::RecordingAppHandle>(data_dir());
  // With the handle, the manager and the runner all new, nothing in memory knows the job: whatever
  // the resume uses must come from the state file in data_dir().
  manager = new_job_manager();
  runner = new_ffmpeg_runner(app, test::sidecar_dir());
  auto listed = list_resumable_jobs(*app);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].job_id, job_id);
  EXPECT_EQ((*listed)[0].input_path, input.string());

  ASSERT_TRUE(resume(job_id).ok());
  auto events = app->job_events(job_id);
  // The list is exact, so a probing or measuring stage between these four would fail the test.
  EXPECT_THAT(test::stage_keys(events),
              ElementsAre(kResumed, kResumedProbing, test::kApplying, test::kCompleted));
  auto stages = test::stage_events(events);
  EXPECT_EQ(stages[0]["progress"], 45.0);
  // The track chosen in the first run, not the default: in this film the sound is stream 1.
  EXPECT_EQ(stages[0]["audio_stream_index"], 1);
  // From its stage and percent on: never "probing", never below 45 %.
  EXPECT_EQ(stages[1]["progress"], 45.0);
  EXPECT_EQ(stages[2]["progress"], 45.0);
  EXPECT_EQ(stages[3]["progress"], 100.0);
  // Checks each event of the job, not just its four stages, so a percentage that drops back during
  // the encode is caught too.
  for (const auto& e : events) {
    EXPECT_NE(e["message"], "Measuring loudness (pass 1)...");
    EXPECT_NE(e["status"], "probing");
    EXPECT_GE(e["progress"].get<double>(), 45.0);
  }
  // A finished job must not be offered for resuming again.
  EXPECT_FALSE(fs::exists(state_file(job_id)));
  const std::string output = record(job_id).settings.output_path;
  ASSERT_TRUE(fs::exists(output));
  EXPECT_NEAR(test::measure_lufs(output), -23.0, 1.0);
}

TEST_F(ResumeTest, NoStateFileAndHostileIds) {
  test::write_file(dir / "escape.json", "{}");
  // Ids with separators, parent steps or a drive prefix get the same answer as an unknown id,
  // although a file named escape.json exists in the test folder.
  for (std::string id : {"nothing-here", "../escape", "..\\escape", "c:escape", "a/b"}) {
    EXPECT_EQ(resume_error(id), "Job error: No resumable state for job " + id);
  }
  // The refusal comes before a record is inserted or an event is sent.
  EXPECT_EQ(job_count(), 0u);
  EXPECT_TRUE(app->events().empty());
}

TEST_F(ResumeTest, WithoutALocalDataFolder) {
  app = std::make_shared<test::RecordingAppHandle>(std::nullopt);
  EXPECT_EQ(resume_error("x"), "Path error: unknown path");
}

TEST_F(ResumeTest, AnInputThatIsGoneIsRefused) {
  const fs::path input = dir / "gone.flac";
  test::make_audio_only(input, 1);
  write_state("job", input);
  fs::remove(input);
  EXPECT_EQ(resume_error("job"), "Job error: Resume input no longer exists: " + input.string());
  EXPECT_EQ(job_count(), 0u);
  // A refused resume keeps the state file, so the stored measurement is not lost.
  EXPECT_TRUE(fs::exists(state_file("job")));
}

TEST_F(ResumeTest, AResumeClearsAnEarlierCancelAndRunsTheJob) {
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 1);
  write_state("job", input);
  // No job with this id is in the queue yet, and the cancel still succeeds. If the resume did not
  // clear it, the job would end as cancelled instead of completed.
  ASSERT_TRUE(cancel_job(*manager, *runner, "job").ok());
  ASSERT_TRUE(resume("job").ok());
  EXPECT_EQ(record("job").status, JobStatus::Completed);
  EXPECT_THAT(test::stage_keys(app->job_events("job")),
              ElementsAre(kResumed, kResumedProbing, test::kApplying, test::kCompleted));
  EXPECT_FALSE(fs::exists(state_file("job")));
  EXPECT_TRUE(fs::exists(record("job").settings.output_path));
}

TEST_F(ResumeTest, AJobCancelledDuringItsEncodeIsFinishedByItsResume) {
  // The slowed encode leaves time to cancel in the middle of it, after the loudness values are
  // stored, which is why the cancelled record is still resumable.
  JobRecord job = enqueue_slow_job(test::kRealTimeEncode);
  start();
  ASSERT_TRUE(wait_for_stage(job.job_id, test::kApplying));
  ASSERT_TRUE(cancel_job(*manager, *runner, job.job_id).ok());
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(record(job.job_id).status, JobStatus::Cancelled);
  ASSERT_TRUE(record(job.job_id).resumable);
  auto offered = list_resumable_jobs(*app);
  ASSERT_TRUE(offered.ok());
  ASSERT_EQ(offered->size(), 1u);

  // The offer is taken in the same program run, with the real encoder.
  runner = new_ffmpeg_runner(app, test::sidecar_dir());
  ASSERT_TRUE(resume(job.job_id).ok());
  EXPECT_EQ(record(job.job_id).status, JobStatus::Completed);
  EXPECT_FALSE(record(job.job_id).resumable);
  EXPECT_TRUE(fs::exists(job.settings.output_path));
  EXPECT_FALSE(fs::exists(state_file(job.job_id)));
  // A later start of the queue finds nothing left to do for it.
  ASSERT_TRUE(run_all().ok());
  EXPECT_EQ(record(job.job_id).status, JobStatus::Completed);
}

TEST_F(ResumeTest, TheStoredValuesMakeTheRecord) {
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 1);
  JobResumeState state = write_state("job", input);
  // A failed job of the same id is replaced by the resumed one.
  PreparedJob old;
  old.record.job_id = "job";
  old.record.status = JobStatus::Failed;
  // An empty result means the insert succeeded; a value would be the error.
  ASSERT_FALSE(manager->insert_jobs({old}).has_value());
  ASSERT_TRUE(resume("job").ok());
  ASSERT_EQ(job_count(), 1u);
  auto first = app->job_events("job").front();
  // The first event carries the whole record as built from the state, so a field lost between the
  // file and the page shows here.
  EXPECT_EQ(first, nlohmann::json::parse(serialize_job_record(resumed_job_record(state))));
  EXPECT_EQ(first["preset"], "Strong");
  EXPECT_EQ(first["dialogue_boost"], 60);
  EXPECT_EQ(first["boost_offset"], 5);
  EXPECT_EQ(first["audio_stream_index"], 0);
  EXPECT_EQ(first["error"], nullptr);
  EXPECT_EQ(record("job").status, JobStatus::Completed);
}

TEST_F(ResumeTest, AMeasurementThatIsNotANumberEncodesWithoutNormalisation) {
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 1);
  JobResumeState state = write_state("job", input);
  state.measured.input_i = "abc";
  // Same job id, so this replaces the file write_state made. The unusable loudness must cost only
  // the normalisation, not the job.
  ASSERT_TRUE(save_job_state(data_dir(), state).ok());
  ASSERT_TRUE(resume("job").ok());
  EXPECT_EQ(record("job").status, JobStatus::Completed);
  EXPECT_TRUE(fs::exists(state.settings.output_path));
}

TEST_F(ResumeTest, TheStoredIdNamesTheJobAndTheFileThatIsRemoved) {
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 1);
  write_state("stored", input);
  // Now the file is named "loaded" while the id inside it is "stored". The resume finds the state
  // by file name, then runs and cleans up under the inner id, so the record is "stored" and the
  // file "loaded" stays.
  fs::rename(state_file("stored"), state_file("loaded"));
  ASSERT_TRUE(resume("loaded").ok());
  EXPECT_EQ(record("stored").status, JobStatus::Completed);
  EXPECT_FALSE(has_job("loaded"));
  EXPECT_TRUE(fs::exists(state_file("loaded")));
}

TEST_F(ResumeTest, AFailedResumedEncodeIsReturnedAndNotMarked) {
  use_ffmpeg(test::kBadEncodeFails);
  const fs::path input = dir / "bad.flac";
  test::make_audio_only(input, 1);
  write_state("job", input);
  const std::string error = resume_error("job");
  EXPECT_THAT(error, StartsWith("FFmpeg error: "));
  EXPECT_THAT(error, EndsWith("\nffmpeg ended with exit code 1"));
  JobRecord left = record("job");
  // The caller gets the error, and the record keeps the state of its last stage. In a queue run,
  // by contrast, the start succeeds and the record turns Failed.
  EXPECT_EQ(left.status, JobStatus::Processing);
  EXPECT_EQ(left.message, std::optional<std::string>("Applying dynamic range compression..."));
  EXPECT_EQ(left.error, std::nullopt);
  EXPECT_TRUE(left.resumable);
  // The values outlive the failure, so the encode can be tried again without a new measurement.
  EXPECT_TRUE(fs::exists(state_file("job")));
  EXPECT_TRUE(test::partial_files(dir.path()).empty());
}

TEST_F(ResumeTest, ARunningJobCannotBeResumedTwice) {
  JobRecord job = enqueue_slow_job(test::kRealTimeEncode);
  start();
  ASSERT_TRUE(wait_for_stage(job.job_id, test::kApplying));
  // The state file must already exist here, or the refusal below could be for a missing state
  // rather than for the running job.
  ASSERT_TRUE(fs::exists(state_file(job.job_id)));
  EXPECT_EQ(resume_error(job.job_id), "Job error: Job is already running: " + job.job_id);
  EXPECT_EQ(record(job.job_id).status, JobStatus::Processing);
  // Ends the slow encode and waits for the runner, so that no job is still running when the
  // fixture is torn down.
  ASSERT_TRUE(cancel_job(*manager, *runner, job.job_id).ok());
  ASSERT_TRUE(wait_idle());
}

}  // namespace
}  // namespace qdrc
