// The runner's flow: pause before and between jobs, one runner at a time, the snapshot.
#include <gmock/gmock.h>

#include "jobs_integration_support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

class QueueFlowTest : public test::QueueFixture {
 protected:
  void SetUp() override {
    input = dir / "a.flac";
    test::make_audio_only(input, 2);
  }
  // Until the runner has looked at the pause twice since the call: it holds there, so what it
  // has not done by then it did not do for want of time.
  bool wait_held_at_pause() {
    const std::uint64_t before = manager->times_held_at_pause();
    return test::eventually([&] { return manager->times_held_at_pause() >= before + 2; }, 60s);
  }

  fs::path input;
};

TEST_F(QueueFlowTest, NoPendingJobSetsAndClearsTheFlagQuietly) {
  ASSERT_TRUE(run_all().ok());
  EXPECT_FALSE(queue_running());
  EXPECT_TRUE(app->events().empty());
}

TEST_F(QueueFlowTest, PausedBeforeStartWaitsUntilResumed) {
  JobRecord job = enqueue(input);
  pause_queue(*manager);
  start();
  ASSERT_TRUE(wait_held_at_pause());
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(queue_running());
  EXPECT_EQ(record(job.job_id).status, JobStatus::Pending);
  resume_queue(*manager);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(record(job.job_id).status, JobStatus::Completed);
}

TEST_F(QueueFlowTest, PauseDuringAJobHoldsTheNextOne) {
  JobRecord first = enqueue(input);
  JobRecord second = enqueue(alias(input, "b.flac"));
  start();
  ASSERT_TRUE(wait_for_stage(first.job_id, test::kProbing));
  pause_queue(*manager);
  ASSERT_TRUE(wait_for_stage(first.job_id, test::kCompleted));
  ASSERT_TRUE(wait_held_at_pause());
  EXPECT_TRUE(app->job_events(second.job_id).empty());
  EXPECT_TRUE(queue_running());
  resume_queue(*manager);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(record(second.job_id).status, JobStatus::Completed);
}

TEST_F(QueueFlowTest, ASecondStartWhileOneRunsChangesNothing) {
  JobRecord first = enqueue(input);
  start();
  ASSERT_TRUE(wait_for_stage(first.job_id, test::kProbing));
  JobRecord later = enqueue(alias(input, "b.flac"));

  Status second = run_all();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(app_error_message(second.error()), "Job error: Queue is already processing");
  // The way the page starts it: the call succeeds, the refusal goes nowhere.
  EXPECT_TRUE(start_queue(pool.get_executor(), app, manager, runner, test::queue_options()).ok());

  ASSERT_TRUE(wait_for_stage(first.job_id, test::kCompleted));
  ASSERT_TRUE(wait_idle());
  // Queued after the first snapshot: only a later start runs it.
  EXPECT_EQ(record(later.job_id).status, JobStatus::Pending);
  ASSERT_TRUE(run_all().ok());
  EXPECT_EQ(record(later.job_id).status, JobStatus::Completed);
}

TEST_F(QueueFlowTest, EditsAfterTheSnapshotDoNotReachTheRun) {
  JobRecord first = enqueue(input);
  JobRecord second = enqueue(alias(input, "b.flac"), "Loud");
  start();
  ASSERT_TRUE(wait_for_stage(first.job_id, test::kProbing));
  ASSERT_TRUE(update_job_preset(*app, *manager, second.job_id, "Strong").ok());
  ASSERT_TRUE(wait_idle());
  // The run took the preset of its snapshot.
  JobRecord done = record(second.job_id);
  EXPECT_EQ(done.status, JobStatus::Failed);
  EXPECT_EQ(done.error, std::optional<std::string>("Job error: Unknown preset: loud"));
  EXPECT_EQ(done.settings.preset, "Strong");
}

TEST_F(QueueFlowTest, ARecordReservedByAResumedRunIsLeftAlone) {
  JobRecord job = enqueue(input);
  // The reservation as resume_job makes it: the same record, its id held for the run.
  ASSERT_FALSE(manager
                   ->insert_reserved_job(job, resolve_output_place(job.settings.output_path),
                                         manager->next_run_id())
                   .has_value());
  ASSERT_TRUE(run_all().ok());
  EXPECT_EQ(record(job.job_id), job);
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace qdrc
