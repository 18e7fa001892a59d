// Cancelling jobs and shutting the queue down: processes gone, records "cancelled", no
// unfinished output under the output's name.
#include <gmock/gmock.h>

#include "jobs_integration_support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;

class CancelTest : public test::QueueFixture {
 protected:
  // Waits for a process registered under the job, for the given stage.
  int wait_for_process(const std::string& job_id) {
    int pid = -1;
    EXPECT_TRUE(
        test::eventually([&] { return (pid = test::registered_pid(*runner, job_id)) > 0; }));
    return pid;
  }

  void expect_cancelled_cleanly(const JobRecord& job, int pid) {
    JobRecord cancelled = record(job.job_id);
    EXPECT_EQ(cancelled.status, JobStatus::Cancelled);
    EXPECT_EQ(cancelled.message, std::optional<std::string>("Cancelled by user"));
    EXPECT_EQ(cancelled.error, std::nullopt);
    if (pid > 0) {
      EXPECT_FALSE(test::process_alive(pid));
    }
    EXPECT_EQ(test::registered_count(*runner), 0u);
    EXPECT_FALSE(fs::exists(job.settings.output_path));
    EXPECT_TRUE(test::partial_files(dir.path()).empty());
  }
};

TEST_F(CancelTest, DuringTheLoudnessPass) {
  JobRecord job = enqueue_slow_job(test::kRealTimeFfmpeg);
  start();
  ASSERT_TRUE(wait_for_stage(job.job_id, test::kMeasuring));
  const int pid = wait_for_process(job.job_id);
  ASSERT_TRUE(cancel_job(*manager, *runner, job.job_id).ok());
  ASSERT_TRUE(wait_idle());
  expect_cancelled_cleanly(job, pid);
  EXPECT_FALSE(fs::exists(state_file(job.job_id)));
  // No encode was started after the cancel.
  EXPECT_THAT(test::stage_keys(app->job_events(job.job_id)),
              ElementsAre(test::kProbing, test::kMeasuring));
}

TEST_F(CancelTest, DuringTheEncode) {
  JobRecord job = enqueue_slow_job(test::kRealTimeEncode);
  start();
  ASSERT_TRUE(wait_for_stage(job.job_id, test::kApplying));
  const int pid = wait_for_process(job.job_id);
  // Let FFmpeg write part of the file first.
  ASSERT_TRUE(test::eventually([&] { return !test::partial_files(dir.path()).empty(); }));
  ASSERT_TRUE(cancel_job(*manager, *runner, job.job_id).ok());
  ASSERT_TRUE(wait_idle());
  expect_cancelled_cleanly(job, pid);
  // The loudness values stay for a later resumed run.
  EXPECT_TRUE(fs::exists(state_file(job.job_id)));
  EXPECT_TRUE(record(job.job_id).resumable);
}

TEST_F(CancelTest, RightAsTheEncodeStarts) {
  JobRecord job = enqueue_slow_job(test::kRealTimeEncode);
  // The cancel lands while the pipeline moves from its "Applying" update to the encode's
  // spawn: whichever way the race goes, the process must not survive it.
  std::thread canceller;
  std::once_flag once;
  app->set_hook([&](const test::RecordedEvent& e) {
    if (e.payload.find("Applying dynamic range compression") == std::string::npos) return;
    std::call_once(once, [&] {
      canceller = std::thread([&] { (void)cancel_job(*manager, *runner, job.job_id); });
    });
  });
  start();
  ASSERT_TRUE(wait_idle());
  app->set_hook({});
  if (canceller.joinable()) canceller.join();
  expect_cancelled_cleanly(job, -1);
}

TEST_F(CancelTest, AJobCancelledWhileWaitingIsSkipped) {
  const fs::path input = dir / "a.flac";
  test::make_audio_only(input, 1);
  JobRecord first = enqueue(input);
  JobRecord second = enqueue(dir / "b.flac");
  ASSERT_TRUE(cancel_job(*manager, *runner, second.job_id).ok());
  const JobRecord before = record(second.job_id);
  // Pending when the snapshot is taken: cancel again while the first job runs.
  ASSERT_TRUE(run_all().ok());
  EXPECT_EQ(record(first.job_id).status, JobStatus::Completed);
  EXPECT_EQ(record(second.job_id), before);
  EXPECT_TRUE(app->job_events(second.job_id).empty());
}

TEST_F(CancelTest, ShutdownKillsTheRunningEncodeAndStartsNothingMore) {
  JobRecord first = enqueue_slow_job(test::kRealTimeEncode);
  JobRecord second = enqueue(alias(dir / "a.flac", "b.flac"));
  start();
  ASSERT_TRUE(wait_for_stage(first.job_id, test::kApplying));
  const int pid = wait_for_process(first.job_id);
  shutdown_jobs(*manager, *runner);
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(test::process_alive(pid));
  EXPECT_EQ(test::registered_count(*runner), 0u);
  EXPECT_FALSE(fs::exists(first.settings.output_path));
  EXPECT_TRUE(test::partial_files(dir.path()).empty());
  EXPECT_TRUE(fs::exists(state_file(first.job_id)));
  EXPECT_TRUE(app->job_events(second.job_id).empty());
  EXPECT_EQ(record(second.job_id).status, JobStatus::Pending);
}

}  // namespace
}  // namespace qdrc

namespace qdrc {
namespace {

class HungProbeTest : public test::QueueFixture {};

TEST_F(HungProbeTest, CancelReachesAProbeThatNeverAnswersAndTheQueueGoesOn) {
  // ffprobe hangs on the first input (as on a pipe or a dead mount); the second is real.
  const fs::path tools = dir / "tools";
  fs::create_directories(tools);
  test::write_fake_tool(tools, "ffprobe",
                        "case \"$*\" in *stuck*) exec sleep 60;; esac\nexec '" +
                            test::real_tool("ffprobe") + "' \"$@\"");
  test::write_fake_tool(tools, "ffmpeg", "exec '" + test::real_tool("ffmpeg") + "' \"$@\"");
  runner = new_ffmpeg_runner(app, tools);
  const fs::path stuck = dir / "stuck.flac";
  const fs::path good = dir / "good.flac";
  test::make_audio_only(stuck, 1);
  test::make_audio_only(good, 1);
  JobRecord first = enqueue(stuck);
  JobRecord second = enqueue(good);
  start();
  ASSERT_TRUE(wait_for_stage(first.job_id, test::kProbing));
  int pid = -1;
  ASSERT_TRUE(
      test::eventually([&] { return (pid = test::registered_pid(*runner, first.job_id)) > 0; }));
  ASSERT_TRUE(cancel_job(*manager, *runner, first.job_id).ok());
  ASSERT_TRUE(wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(record(first.job_id).status, JobStatus::Cancelled);
  EXPECT_EQ(record(first.job_id).error, std::nullopt);
  EXPECT_EQ(record(second.job_id).status, JobStatus::Completed);
  EXPECT_FALSE(test::process_alive(pid));
}

}  // namespace
}  // namespace qdrc
