// The shared state of the queue: order, replacement, listings and the record update rule.
#include <gtest/gtest.h>

#include "jobs/manager.hpp"
#include "jobs_test_support.hpp"

namespace qdrc {
namespace {

JobEntry entry(std::string id, JobStatus status = JobStatus::Pending) {
  JobEntry e;
  e.record.job_id = std::move(id);
  e.record.status = status;
  return e;
}

std::vector<std::string> ids(const std::vector<JobRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.job_id);
  return out;
}

TEST(JobMap, KeepsInsertionOrderAndReplacesInPlace) {
  JobMap map;
  for (auto id : {"c", "a", "b"}) map.insert(entry(id));
  EXPECT_EQ(ids(collect_jobs(map)), (std::vector<std::string>{"c", "a", "b"}));

  JobEntry replacement = entry("a", JobStatus::Completed);
  replacement.record.preset = "strong";
  map.insert(replacement);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(ids(collect_jobs(map)), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(map.find("a")->record.preset, "strong");

  EXPECT_TRUE(map.erase("c"));
  EXPECT_FALSE(map.erase("c"));
  EXPECT_EQ(map.find("c"), nullptr);
  map.insert(entry("c"));
  EXPECT_EQ(ids(collect_jobs(map)), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CollectPendingJobs, OnlyPendingInOrder) {
  JobMap map;
  map.insert(entry("1", JobStatus::Completed));
  map.insert(entry("2"));
  map.insert(entry("3", JobStatus::Failed));
  map.insert(entry("4", JobStatus::Cancelled));
  map.insert(entry("5"));
  map.insert(entry("6", JobStatus::Processing));
  EXPECT_EQ(ids(collect_pending_jobs(map)), (std::vector<std::string>{"2", "5"}));

  JobMap finished;
  finished.insert(entry("1", JobStatus::Completed));
  finished.insert(entry("2", JobStatus::Failed));
  EXPECT_TRUE(collect_pending_jobs(finished).empty());
  EXPECT_TRUE(collect_jobs(JobMap()).empty());
}

TEST(NewJobManager, StartsEmptyIdleAndNotPaused) {
  auto manager = new_job_manager();
  EXPECT_TRUE(manager->jobs.empty());
  EXPECT_TRUE(manager->cancel_flags.empty());
  EXPECT_FALSE(manager->queue_running);
  EXPECT_FALSE(manager->paused.load());
  EXPECT_FALSE(manager->shutting_down.load());
}

TEST(UpdateJobAndEmit, ChangesTheRecordAndEmitsTheWholeRecord) {
  auto manager = new_job_manager();
  manager->jobs.insert(entry("job"));
  test::RecordingAppHandle app(std::nullopt);
  EXPECT_TRUE(update_job_and_emit(app, *manager, "job", [](JobRecord& r) {
    r.progress = 45.0;
    r.message = "m";
  }));
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "job-progress");
  EXPECT_EQ(events[0].payload, serialize_job_record(manager->jobs.find("job")->record));
  EXPECT_EQ(manager->jobs.find("job")->record.progress, 45.0);
}

TEST(UpdateJobAndEmit, AbsentJobChangesNothingAndEmitsNothing) {
  auto manager = new_job_manager();
  test::RecordingAppHandle app(std::nullopt);
  bool called = false;
  EXPECT_FALSE(update_job_and_emit(app, *manager, "gone", [&](JobRecord&) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(app.events().empty());
}

TEST(UpdateJobAndEmit, AFailedEmitKeepsTheChange) {
  auto manager = new_job_manager();
  manager->jobs.insert(entry("job"));
  test::RecordingAppHandle app(std::nullopt);
  app.fail_emits(true);
  EXPECT_TRUE(update_job_and_emit(app, *manager, "job", [](JobRecord& r) { r.progress = 7; }));
  EXPECT_EQ(manager->jobs.find("job")->record.progress, 7.0);
}

TEST(UpdateJobAndEmit, RenewsTheStage) {
  auto manager = new_job_manager();
  manager->jobs.insert(entry("job"));
  test::RecordingAppHandle app(std::nullopt);
  const auto before = manager->jobs.find("job")->stage;
  update_job_and_emit(app, *manager, "job", [](JobRecord&) {});
  EXPECT_NE(manager->jobs.find("job")->stage, before);
}

TEST(IsJobCancelled, AbsentCountsAsFalse) {
  auto manager = new_job_manager();
  EXPECT_FALSE(is_job_cancelled(*manager, "x"));
  manager->cancel_flags["x"] = true;
  manager->cancel_flags["y"] = false;
  EXPECT_TRUE(is_job_cancelled(*manager, "x"));
  EXPECT_FALSE(is_job_cancelled(*manager, "y"));
  EXPECT_FALSE(should_stop_job(*manager, "y"));
  manager->shutting_down = true;
  EXPECT_TRUE(should_stop_job(*manager, "y"));
}

}  // namespace
}  // namespace qdrc
