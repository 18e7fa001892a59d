// The pieces of the pipeline that need no media tool: pass-1 arguments, progress
// values and tasks, and the checks before the first tool runs.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "jobs/pipeline.hpp"
#include "jobs_test_support.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

TEST(Pass1Args, FourteenTextsInOrder) {
  FilterGraph pass1{"[0:1]highpass=f=80[aout];[aout]loudnorm=I=-23[lnout]", "lnout"};
  EXPECT_EQ(pass1_args("/in.mkv", pass1),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-i", "/in.mkv", "-vn", "-sn",
                                      "-dn", "-filter_complex", pass1.text, "-map", "[lnout]", "-f",
                                      "null", "-"}));
}

TEST(ProgressValues, AtTheEnds) {
  EXPECT_EQ(pass1_progress_value(0), 0.0);
  EXPECT_EQ(pass1_progress_value(100), 45.0);
  EXPECT_EQ(pass1_progress_value(50), 22.5);
  EXPECT_EQ(encode_progress_value(0), 45.0);
  EXPECT_EQ(encode_progress_value(100), 100.0);
  EXPECT_EQ(encode_progress_value(50), 72.5);
}

class ProgressTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PreparedJob job;
    job.record.job_id = "job";
    job.record.status = JobStatus::Processing;
    ASSERT_FALSE(manager->insert_jobs({job}).has_value());
  }
  JobRecord record() { return manager->find_job("job").value_or(JobRecord{}); }
  std::uint64_t stage() { return manager->job_stage("job").value_or(0); }

  JobManagerPtr manager = new_job_manager();
  test::RecordingAppHandle app{std::nullopt};
};

TEST_F(ProgressTaskTest, StoresTheValueAndEmits) {
  pass1_progress_task(app, "job", *manager, stage(), 50);
  EXPECT_EQ(record().progress, 22.5);
  encode_progress_task(app, "job", *manager, stage(), 45, 55, 100);
  EXPECT_EQ(record().progress, 100.0);
  EXPECT_EQ(app.events().size(), 2u);
}

TEST_F(ProgressTaskTest, ALateValueOfAnEarlierStageIsDropped) {
  const auto pass1_stage = stage();
  manager->update_job_and_emit(app, "job", [](JobRecord& r) {
    r.status = JobStatus::Completed;
    r.progress = 100;
  });
  app.clear();
  pass1_progress_task(app, "job", *manager, pass1_stage, 80);
  EXPECT_EQ(record().progress, 100.0);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(ProgressTaskTest, AnOlderStampOfTheSameStageIsDropped) {
  encode_progress_task(app, "job", *manager, stage(), 45, 55, 60);
  encode_progress_task(app, "job", *manager, stage(), 45, 55, 40);
  EXPECT_EQ(record().progress, 78.0);
  EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(ProgressTaskTest, ARemovedJobIsLeftAlone) {
  // Cancelled (its stage renewed, as cancel_job does) and removed: a task made for that very
  // stage finds no record.
  ASSERT_TRUE(
      manager->update_job_quietly("job", [](JobRecord& r) { r.status = JobStatus::Cancelled; }));
  const auto s = stage();
  ASSERT_EQ(manager->remove_inactive_job("job"), Removal::Removed);
  pass1_progress_task(app, "job", *manager, s, 50);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(ProgressTaskTest, CallbacksApplyTheirValueAtOnce) {
  auto callback = encode_progress_callback(std::shared_ptr<AppHandle>(&app, [](AppHandle*) {}),
                                           "job", manager, stage());
  callback(0);
  EXPECT_EQ(record().progress, 45.0);
}

// The checks before the first tool run, with a runner whose folder has no tools at all: any
// attempt to run one would fail with "Failed to ...".
class PipelineStartTest : public ::testing::Test {
 protected:
  JobRecord add_job(std::string preset = "balanced") {
    PreparedJob job;
    job.record.job_id = "job";
    job.record.settings.input_path = (dir / "in.mkv").string();
    job.record.settings.output_path = (dir / "in.quillbrook-drc.mkv").string();
    job.record.settings.preset = std::move(preset);
    job.record.message = "Queued";
    EXPECT_FALSE(manager->insert_jobs({job}).has_value());
    return job.record;
  }
  JobRecord current() { return manager->find_job("job").value_or(JobRecord{}); }
  // Holds the job id for a run, as resume_job does before its run starts.
  void reserve(const JobRecord& job, std::uint64_t run_id) {
    ASSERT_FALSE(manager->insert_reserved_job(job, OutputPlace{}, run_id).has_value());
  }
  Status run(const JobRecord& record, std::uint64_t run_id = 0) {
    return block_on(pool.get_executor(),
                    process_job(job_input_from_record(record), ProcessQueueOptions{},
                                JobContext{app, manager, runner, dir.path()}, run_id));
  }

  test::TempDir dir;
  asio::thread_pool pool{2};
  JobManagerPtr manager = new_job_manager();
  std::shared_ptr<test::RecordingAppHandle> app =
      std::make_shared<test::RecordingAppHandle>(dir.path());
  FfmpegRunnerPtr runner = new_ffmpeg_runner(app, dir.path());
};

TEST_F(PipelineStartTest, ACancelledJobIsNotTouched) {
  JobRecord job = add_job();
  manager->set_cancel_flag("job");
  EXPECT_TRUE(run(job).ok());
  EXPECT_EQ(current(), job);
  EXPECT_TRUE(app->events().empty());
}

TEST_F(PipelineStartTest, AnUnknownPresetFailsWhileProbing) {
  JobRecord job = add_job("Loud");
  Status status = run(job);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(app_error_message(status.error()), "Job error: Unknown preset: loud");
  auto events = app->job_events("job");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(test::stage_text(events[0]), "probing|Probing media...|0|false");
  EXPECT_FALSE(manager->has_active_runs());
}

TEST_F(PipelineStartTest, ARemovedJobIsNeverStarted) {
  // Cancel, then remove: the removal takes the cancel flag with it, and the record's absence
  // must keep the job from running all the same.
  JobRecord job = add_job();
  ASSERT_EQ(manager->remove_inactive_job("job"), Removal::Removed);
  EXPECT_TRUE(run(job).ok());
  EXPECT_TRUE(app->events().empty());
  EXPECT_FALSE(manager->has_active_runs());
}

TEST_F(PipelineStartTest, AJobOwnedByAnotherRunIsLeftAlone) {
  JobRecord job = add_job();
  const auto other_run = manager->next_run_id();
  reserve(job, other_run);
  EXPECT_TRUE(run(job).ok());
  EXPECT_EQ(current(), job);
  EXPECT_TRUE(app->events().empty());
  // Still the other run's: only its own release ends the hold.
  EXPECT_TRUE(manager->has_active_runs());
  manager->release_run("job", other_run);
  EXPECT_FALSE(manager->has_active_runs());
}

TEST_F(PipelineStartTest, ARecordThatIsNoLongerPendingIsLeftAlone) {
  JobRecord job = add_job();
  ASSERT_TRUE(
      manager->update_job_quietly("job", [](JobRecord& r) { r.status = JobStatus::Completed; }));
  EXPECT_TRUE(run(job).ok());
  EXPECT_TRUE(app->events().empty());
}

TEST_F(PipelineStartTest, TheReservingRunMayGoOn) {
  JobRecord job = add_job("Loud");
  const auto run_id = manager->next_run_id();
  reserve(job, run_id);
  EXPECT_FALSE(run(job, run_id).ok());
  // The reservation belongs to whoever made it; the run does not release it.
  EXPECT_TRUE(manager->has_active_runs());
  manager->release_run("job", run_id);
  EXPECT_FALSE(manager->has_active_runs());
}

}  // namespace
}  // namespace qdrc
