// The shared state of the queue: order, replacement, listings, the record update rule and the
// compound steps that the manager makes under one hold of its lock.
#include <gtest/gtest.h>

#include "jobs/manager.hpp"
#include "jobs_test_support.hpp"

namespace qdrc {
namespace {

// A record for the manager, its output named after its id so that no two share one.
PreparedJob job(const std::string& id, JobStatus status = JobStatus::Pending) {
  PreparedJob prepared;
  prepared.record.job_id = id;
  prepared.record.settings.input_path = "/films/" + id + ".mkv";
  prepared.record.settings.output_path = "/films/" + id + ".quillbrook-drc.mkv";
  prepared.record.status = status;
  // The place comes from the text alone, so the /films paths need not exist and these tests leave
  // the disk untouched.
  prepared.output_place = output_place_of_text(prepared.record.settings.output_path);
  return prepared;
}

std::vector<std::string> ids(const std::vector<JobRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.job_id);
  return out;
}

TEST(CollectPendingJobs, TheManagerListsInQueueOrder) {
  auto manager = new_job_manager();
  ASSERT_FALSE(manager
                   ->insert_jobs({job("c"), job("a", JobStatus::Completed), job("b"),
                                  job("d", JobStatus::Processing)})
                   .has_value());
  // Listings keep the order of insertion: c stays ahead of a, so nothing is sorted by id. The
  // pending list drops the Completed a and the Processing d and leaves c, b.
  EXPECT_EQ(ids(manager->collect_jobs()), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(ids(manager->collect_pending_jobs()), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(manager->job_count(), 4u);
}

TEST(NewJobManager, StartsEmptyIdleAndNotPaused) {
  auto manager = new_job_manager();
  EXPECT_EQ(manager->job_count(), 0u);
  EXPECT_TRUE(manager->collect_jobs().empty());
  EXPECT_FALSE(manager->is_job_cancelled("any"));
  EXPECT_FALSE(manager->queue_running());
  EXPECT_FALSE(manager->paused());
  EXPECT_FALSE(manager->shutting_down());
  EXPECT_FALSE(manager->has_active_runs());
  EXPECT_FALSE(manager->has_active_work());
}

TEST(UpdateJobAndEmit, ChangesTheRecordAndEmitsTheWholeRecord) {
  auto manager = new_job_manager();
  ASSERT_FALSE(manager->insert_jobs({job("job")}).has_value());
  test::RecordingAppHandle app(std::nullopt);
  EXPECT_TRUE(manager->update_job_and_emit(app, "job", [](JobRecord& r) {
    r.progress = 45.0;
    r.message = "m";
  }));
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "job-progress");
  // Comparing with the record read back afterwards shows that the event is built after the
  // callback has run and carries the untouched fields too, not just progress and message.
  EXPECT_EQ(events[0].payload, serialize_job_record(*manager->find_job("job")));
  EXPECT_EQ(manager->find_job("job")->progress, 45.0);
}

TEST(UpdateJobAndEmit, AbsentJobChangesNothingAndEmitsNothing) {
  auto manager = new_job_manager();
  test::RecordingAppHandle app(std::nullopt);
  // Catches an update that runs the callback on some placeholder record, which the return value
  // and the empty event list would not reveal.
  bool called = false;
  EXPECT_FALSE(manager->update_job_and_emit(app, "gone", [&](JobRecord&) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(app.events().empty());
}

TEST(UpdateJobAndEmit, AFailedEmitKeepsTheChange) {
  auto manager = new_job_manager();
  ASSERT_FALSE(manager->insert_jobs({job("job")}).has_value());
  test::RecordingAppHandle app(std::nullopt);
  app.fail_emits(true);
  // The double stores the event and then returns an error, yet the update still returns true: the
  // result says that the record was found and changed, not that the event was delivered.
  EXPECT_TRUE(manager->update_job_and_emit(app, "job", [](JobRecord& r) { r.progress = 7; }));
  EXPECT_EQ(manager->find_job("job")->progress, 7.0);
}

TEST(UpdateJobAndEmit, RenewsTheStage) {
  auto manager = new_job_manager();
  ASSERT_FALSE(manager->insert_jobs({job("job")}).has_value());
  test::RecordingAppHandle app(std::nullopt);
  const auto before = manager->job_stage("job");
  // The callback changes nothing, so the new stage comes from the call itself. Progress tasks
  // carry the stage they were made for, and this renewal is what lets a late one be recognised and
  // dropped.
  manager->update_job_and_emit(app, "job", [](JobRecord&) {});
  EXPECT_NE(manager->job_stage("job"), before);
}

// The guarded updates: which stop reason leaves the record alone.
TEST(GuardedUpdates, CancelAndShutdownLeaveTheRecordAlone) {
  auto manager = new_job_manager();
  ASSERT_FALSE(manager->insert_jobs({job("job")}).has_value());
  test::RecordingAppHandle app(std::nullopt);
  auto mark = [](JobRecord& r) { r.message = "changed"; };
  // Both guarded calls go through first, so the refusals further down can only come from the
  // cancel flag. They account for the two events; the absent job adds none.
  EXPECT_TRUE(manager->update_running_job(app, "job", mark).has_value());
  EXPECT_TRUE(manager->update_job_unless_cancelled(app, "job", mark));
  EXPECT_FALSE(manager->update_running_job(app, "gone", mark).has_value());
  EXPECT_EQ(app.events().size(), 2u);
  app.clear();

  // The record's status is still Pending here: the guards look at the flag, not at the status.
  manager->set_cancel_flag("job");
  EXPECT_FALSE(manager->update_running_job(app, "job", mark).has_value());
  EXPECT_FALSE(manager->update_job_unless_cancelled(app, "job", mark));
  EXPECT_TRUE(app.events().empty());

  // A fresh manager is needed because the first one still holds the cancel flag, which would hide
  // what shutdown does on its own.
  auto other = new_job_manager();
  ASSERT_FALSE(other->insert_jobs({job("job")}).has_value());
  other->begin_shutdown();
  EXPECT_FALSE(other->update_running_job(app, "job", mark).has_value());
  // A failure at shutdown is still written: only a cancel wins over it.
  EXPECT_TRUE(other->update_job_unless_cancelled(app, "job", mark));
}

TEST(IsJobCancelled, AbsentCountsAsFalse) {
  auto manager = new_job_manager();
  EXPECT_FALSE(manager->is_job_cancelled("x"));
  // The flag is kept by id and needs no record: no job was inserted into this manager.
  manager->set_cancel_flag("x");
  EXPECT_TRUE(manager->is_job_cancelled("x"));
  EXPECT_FALSE(manager->is_job_cancelled("y"));
  EXPECT_FALSE(manager->should_stop_job("y"));
  manager->begin_shutdown();
  // Job y was not cancelled, so this answer comes from the shutdown. should_stop_job covers both
  // reasons, while is_job_cancelled reports the flag of one id.
  EXPECT_TRUE(manager->should_stop_job("y"));
}

TEST(IsJobOutput, AnyJobsOutputByItsText) {
  auto manager = new_job_manager();
  // Job b is Completed and its output is still recognised, unlike in insert_jobs, where a finished
  // job no longer blocks its output.
  ASSERT_FALSE(manager->insert_jobs({job("a"), job("b", JobStatus::Completed)}).has_value());
  EXPECT_TRUE(manager->is_job_output("/films/a.quillbrook-drc.mkv"));
  EXPECT_TRUE(manager->is_job_output("/films/b.quillbrook-drc.mkv"));
  // This path leads to the same file as a's output but is spelled differently, so it does not
  // match. Callers have to pass the text as the record stores it.
  EXPECT_FALSE(manager->is_job_output("/films/./a.quillbrook-drc.mkv"));
  EXPECT_FALSE(manager->is_job_output("/films/a.mkv"));
  EXPECT_FALSE(manager->is_job_output(""));
}

TEST(HasActiveWork, ARecordProbingOrProcessingOrAHeldRun) {
  for (auto [status, active] : std::initializer_list<std::pair<JobStatus, bool>>{
           {JobStatus::Pending, false},
           {JobStatus::Probing, true},
           {JobStatus::Processing, true},
           {JobStatus::Completed, false},
           {JobStatus::Failed, false},
           {JobStatus::Cancelled, false},
       }) {
    // Each status gets a manager of its own, so the answer depends on that single record.
    auto manager = new_job_manager();
    ASSERT_FALSE(manager->insert_jobs({job("job", status)}).has_value());
    EXPECT_EQ(manager->has_active_work(), active) << job_status_name(status);
  }
  auto manager = new_job_manager();
  // The reserved record is Pending, which the loop above showed to be inactive, so the activity
  // seen next comes from the hold alone. Releasing it takes the same run id that made it.
  const auto run_id = manager->next_run_id();
  ASSERT_FALSE(
      manager->insert_reserved_job(job("job").record, job("job").output_place, run_id).has_value());
  EXPECT_TRUE(manager->has_active_work());
  manager->release_run("job", run_id);
  EXPECT_FALSE(manager->has_active_work());
}

TEST(InsertJobs, StopsAtAnOutputThatAJobWritesAlready) {
  auto manager = new_job_manager();
  ASSERT_FALSE(manager->insert_jobs({job("a")}).has_value());
  PreparedJob twin = job("c");
  // Path and place are separate fields, and the place does not follow when the path is changed
  // after job() has filled both, so the twin needs both copied from a.
  twin.record.settings.output_path = job("a").record.settings.output_path;
  twin.output_place = job("a").output_place;
  auto taken = manager->insert_jobs({job("b"), twin, job("d")});
  ASSERT_TRUE(taken.has_value());
  // The index counts within the list passed in: b at 0 was accepted, the twin at 1 was refused,
  // and d at 2 was not inserted.
  EXPECT_EQ(taken->index, 1u);
  EXPECT_EQ(taken->other.job_id, "a");
  // A refusal does not roll back: b stays in the queue although the call reported a conflict, so a
  // caller must treat the jobs before the index as inserted.
  EXPECT_EQ(ids(manager->collect_jobs()), (std::vector<std::string>{"a", "b"}));
  // A finished job's output is free again.
  auto finished = new_job_manager();
  ASSERT_FALSE(finished->insert_jobs({job("a", JobStatus::Completed), twin}).has_value());
}

TEST(InsertReservedJob, RefusesARunningJobAndATakenOutput) {
  auto manager = new_job_manager();
  ASSERT_FALSE(manager->insert_jobs({job("busy", JobStatus::Processing), job("a")}).has_value());
  // No run holds this id; the Processing status of the stored record is enough for the refusal.
  const PreparedJob busy = job("busy");
  auto running =
      manager->insert_reserved_job(busy.record, busy.output_place, manager->next_run_id());
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->cause, ReservationRefusal::Cause::JobRunning);

  PreparedJob twin = job("twin");
  twin.record.settings.output_path = job("a").record.settings.output_path;
  twin.output_place = job("a").output_place;
  auto taken = manager->insert_reserved_job(twin.record, twin.output_place, manager->next_run_id());
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->cause, ReservationRefusal::Cause::OutputTaken);
  EXPECT_EQ(taken->other.job_id, "a");
  // A refused reservation must leave neither a record nor a hold, since a stray hold would keep
  // has_active_runs true with no run to release it.
  EXPECT_FALSE(manager->find_job("twin").has_value());
  EXPECT_FALSE(manager->has_active_runs());
}

TEST(InsertReservedJob, ClearsTheCancelAndHoldsTheIdForItsRun) {
  auto manager = new_job_manager();
  ASSERT_FALSE(manager->insert_jobs({job("job", JobStatus::Cancelled)}).has_value());
  manager->set_cancel_flag("job");
  const auto run_id = manager->next_run_id();
  ASSERT_FALSE(
      manager->insert_reserved_job(job("job").record, job("job").output_place, run_id).has_value());
  // If the flag survived the reservation, the resumed run would find itself cancelled and its
  // guarded updates would be refused.
  EXPECT_FALSE(manager->is_job_cancelled("job"));
  // The new record takes the place of the Cancelled one under the same id.
  EXPECT_EQ(manager->find_job("job")->status, JobStatus::Pending);
  // A second resume while the first holds the id is refused.
  auto again = manager->insert_reserved_job(job("job").record, job("job").output_place,
                                            manager->next_run_id());
  // The stored record is Pending, so this refusal rests on the hold rather than on the status.
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->cause, ReservationRefusal::Cause::JobRunning);
  // Another run's release leaves the hold alone.
  manager->release_run("job", run_id + 100);
  // Release needs both the job id and the run id to match, so a run that does not own the hold
  // cannot free the id under the one that does.
  EXPECT_TRUE(manager->has_active_runs());
}

TEST(QueueClaim, OneRunnerAtATime) {
  auto manager = new_job_manager();
  EXPECT_TRUE(manager->try_claim_queue());
  EXPECT_TRUE(manager->queue_running());
  EXPECT_FALSE(manager->try_claim_queue());
  // Claims do not nest and the release takes no token: one call frees the queue even after a
  // refused second claim. A caller whose claim was refused must therefore not release.
  manager->release_queue();
  EXPECT_FALSE(manager->queue_running());
  EXPECT_TRUE(manager->try_claim_queue());
}

}  // namespace
}  // namespace qdrc
